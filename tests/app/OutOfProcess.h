#pragma once

// What the tests of the real programs, run out of process on the test's X display, share:
// where the programs are, running a command, and finding a window by its title.
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>

// The folder of the test executable, where the programs are built too.
juce::File BinFolder();

// Runs a command to its end (bounded) and returns its output, or nothing when it failed.
std::optional<juce::String> RunCommand(const juce::StringArray& command, int timeoutMs = 20000);

// Whether a visible window's title matches (xdotool's search: a pattern, not the whole title).
bool WindowShown(const juce::String& title);

// The screen bounds of the visible window with the given title, if there is one.
std::optional<juce::Rectangle<int>> FindWindow(const juce::String& title);

// Waits (bounded, as a failure guard only) until the condition holds; the other process
// gives no notice to wait on, so it is looked at every 20 ms.
template <typename Condition> bool WaitFor(Condition condition, int timeoutMs = 20000)
{
    const auto deadline =
        juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep(20);
    }
    return true;
}
