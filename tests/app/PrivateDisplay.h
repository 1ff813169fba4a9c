#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <sys/types.h>

// An X server of the test's own: a fresh Xvfb, prepared as the tests' displays are, named by
// DISPLAY for this process and the programs it starts while the object lives. The windows on
// it, the pointer, the keyboard focus and what a screenshot shows are the test's alone,
// whatever other tests show beside it. The test process itself opens no window meanwhile: its
// own X connection would outlive the server.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();

    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool IsValid() const { return m_name.isNotEmpty(); }
    // ":<number>", or empty when the server could not be started.
    const juce::String& Name() const { return m_name; }

private:
    void Stop();

    pid_t m_server = -1;
    juce::String m_name;
    std::optional<std::string> m_previous;
};
