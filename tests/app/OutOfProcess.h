#pragma once

// What the tests of the real programs, run out of process, share: where the programs are,
// running a command, a program known by its process id, and finding that process's windows.
// Each such test runs its programs on a display of its own (PrivateDisplay), and looks for
// windows by process as well, so that no test ever acts on another test's window.
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The folder of the test executable, where the programs are built too.
juce::File BinFolder();

// Runs a command to its end (bounded) and returns its output, or nothing when it failed.
std::optional<juce::String> RunCommand(const juce::StringArray& command, int timeoutMs = 20000);

// A program the test starts and knows by its process id. The quit signals take their default
// course in it unless it handles them, whatever the test process itself ignores.
class ProgramProcess
{
public:
    // The error stream goes to errorsFile when one is given, else to the test's.
    explicit ProgramProcess(const std::vector<std::string>& command,
                            const juce::File& errorsFile = {});
    // Kills the program if it still runs.
    ~ProgramProcess();

    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    bool Signal(int signal) const;
    bool Running();
    // The wait status once the program has ended, within the bound.
    std::optional<int> WaitForExit(int timeoutMs);

private:
    bool Reap();

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// The X id of a visible window of the process with exactly this title. JUCE marks each window
// with its process (_NET_WM_PID).
std::optional<juce::String> FindWindowId(pid_t pid, const juce::String& title);

// Whether the process shows such a window.
bool WindowShown(pid_t pid, const juce::String& title);

// The screen bounds of that window, if it is shown.
std::optional<juce::Rectangle<int>> FindWindow(pid_t pid, const juce::String& title);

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
