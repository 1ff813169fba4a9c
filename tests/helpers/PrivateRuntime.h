#pragma once

#include "helpers/ScopedEnvironment.h"
#include "helpers/ScopedRuntimeDir.h"
#include "helpers/TempFolder.h"

// A runtime folder of the test's own, named by XDG_RUNTIME_DIR for this process and the
// programs it starts while the object lives: the simulator service's endpoint and the
// updater's instance lock live there, never in the user's. XDG_STATE_HOME names its folder
// "state" likewise, so the update journal the programs write is the test's own.
class PrivateRuntime
{
public:
    PrivateRuntime() = default;

    bool IsValid() const { return m_folder.IsValid(); }
    const juce::File& getFile() const { return m_folder.getFile(); }
    // The state folder (made when the journal is first written).
    juce::File StateFolder() const { return m_folder.getFile().getChildFile("state"); }

private:
    TempFolder m_folder{"vuxa-runtime"};
    ScopedRuntimeDir m_variable{m_folder.Path()};
    ScopedEnvironment m_state{"XDG_STATE_HOME", m_folder.Path() + "/state"};
};
