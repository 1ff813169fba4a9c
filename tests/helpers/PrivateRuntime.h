#pragma once

#include "helpers/ScopedRuntimeDir.h"
#include "helpers/TempFolder.h"

// A runtime folder of the test's own, named by XDG_RUNTIME_DIR for this process and the
// programs it starts while the object lives: the simulator service's endpoint and the
// updater's instance lock live there, never in the user's.
class PrivateRuntime
{
public:
    PrivateRuntime() = default;

    bool IsValid() const { return m_folder.IsValid(); }
    const juce::File& getFile() const { return m_folder.getFile(); }

private:
    TempFolder m_folder{"vuxa-runtime"};
    ScopedRuntimeDir m_variable{m_folder.Path()};
};
