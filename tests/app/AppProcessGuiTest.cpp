// The real program, out of process: the updater binary against a simulator service of the
// test's own with one DAC, on the X display the tests run on.
#include "app/Application.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <optional>
#include <stdlib.h>

namespace
{
juce::File BinFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
}

// Runs a command to its end (bounded) and returns its output, or nothing when it failed.
std::optional<juce::String> RunCommand(const juce::StringArray& command, int timeoutMs = 20000)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return std::nullopt;
    const auto output = process.readAllProcessOutput();
    if (!process.waitForProcessToFinish(timeoutMs) || process.getExitCode() != 0)
        return std::nullopt;
    return output;
}

// Shows what a program printed on its error stream and fails on a JUCE assertion in it.
void ExpectNoAssertion(const juce::String& errors)
{
    if (errors.isNotEmpty())
        std::fprintf(stderr, "%s", errors.toRawUTF8());
    EXPECT_FALSE(errors.contains("JUCE Assertion failure")) << errors;
}

struct WindowInfo
{
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<WindowInfo> FindWindow(const juce::String& title)
{
    // JUCE names its windows through _NET_WM_NAME, which xdotool matches; xwininfo then
    // reads the geometry and the title of that window.
    const auto ids = RunCommand({"xdotool", "search", "--onlyvisible", "--name", title});
    if (!ids || ids->trim().isEmpty())
        return std::nullopt;
    const auto id = ids->trim().upToFirstOccurrenceOf("\n", false, false).trim();
    const auto output = RunCommand({"xwininfo", "-id", id});
    if (!output || !output->contains("\"" + title + "\""))
        return std::nullopt;
    WindowInfo info;
    const auto value = [&](const char* key)
    {
        return output->fromFirstOccurrenceOf(key, false, false)
            .upToFirstOccurrenceOf("\n", false, false)
            .trim()
            .getIntValue();
    };
    info.x = value("Absolute upper-left X:");
    info.y = value("Absolute upper-left Y:");
    info.width = value("Width:");
    info.height = value("Height:");
    return info;
}

// Waits (bounded, as a failure guard) until the condition holds.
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

// A runtime folder of the test's own (what XDG_RUNTIME_DIR names), removed at the end. The
// updater and the simulator service started in it find each other there, never the user's
// own service.
class PrivateRuntime
{
public:
    PrivateRuntime()
    {
        char pattern[] = "/tmp/vuxa-app-test-XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            m_folder = juce::File(pattern);
    }
    ~PrivateRuntime()
    {
        if (m_folder != juce::File())
            m_folder.deleteRecursively();
    }
    bool IsValid() const { return m_folder != juce::File(); }

    // The command, run with this runtime folder.
    juce::StringArray Command(const juce::StringArray& command) const
    {
        juce::StringArray result{"env", "XDG_RUNTIME_DIR=" + m_folder.getFullPathName()};
        result.addArray(command);
        return result;
    }

private:
    juce::File m_folder;
};

// A simulator service of the test's own with one DAC plugged in, for the lifetime of the
// object.
class SimulatorService
{
public:
    SimulatorService(const juce::File& tool, const PrivateRuntime& runtime)
        : m_tool(tool.getFullPathName()), m_runtime(runtime)
    {
    }
    ~SimulatorService()
    {
        if (m_process.isRunning())
        {
            Command({"stop"});
            m_process.waitForProcessToFinish(5000);
        }
        if (m_process.isRunning())
            m_process.kill();
    }

    bool Start()
    {
        if (!m_process.start(m_runtime.Command({m_tool, "serve"}), 0))
            return false;
        return WaitFor([&] { return Command({"status"}); }) && Command({"plug"});
    }

    bool Command(const juce::StringArray& arguments)
    {
        juce::StringArray command{m_tool};
        command.addArray(arguments);
        return RunCommand(m_runtime.Command(command)).has_value();
    }

private:
    juce::String m_tool;
    const PrivateRuntime& m_runtime;
    juce::ChildProcess m_process;
};
} // namespace

TEST(AppProcess, RunsOnceShowsItsWindowAndQuitsCleanly)
{
    const auto updater = BinFolder().getChildFile("vuxa-zp33-updater");
    const auto simulator = BinFolder().getChildFile("vuxa-dac-sim");
    ASSERT_TRUE(updater.existsAsFile());
    if (!simulator.existsAsFile())
        GTEST_SKIP() << "the simulator service tool (vuxa-dac-sim) is not built here";

    const PrivateRuntime runtime;
    ASSERT_TRUE(runtime.IsValid());
    SimulatorService service(simulator, runtime);
    ASSERT_TRUE(service.Start());
    const juce::String title = Application::Name;
    ASSERT_FALSE(FindWindow(title).has_value()) << "an updater window is open already";

    // The program's error stream is kept: a JUCE assertion in it (assertion builds) fails the
    // test, and whatever it printed is shown.
    juce::ChildProcess app;
    ASSERT_TRUE(
        app.start(runtime.Command({updater.getFullPathName()}), juce::ChildProcess::wantStdErr));
    ASSERT_TRUE(WaitFor([&] { return FindWindow(title).has_value(); }))
        << "no window titled " << title
        << "; windows: " << RunCommand({"xwininfo", "-root", "-tree"}).value_or("?");
    // The window maps before it is first painted; let its first frame arrive.
    juce::Thread::sleep(500);

    const auto window = *FindWindow(title);
    // Content 358 x 295 under a 16-pixel title bar, in a 1-pixel frame.
    EXPECT_EQ(window.width, 358 + 2);
    EXPECT_EQ(window.height, 295 + 16 + 2);

    const auto shot = BinFolder().getParentDirectory().getChildFile("vuxa-zp33-updater-window.png");
    shot.deleteFile();
    EXPECT_TRUE(RunCommand({"import", "-window", "root", shot.getFullPathName()}).has_value());
    EXPECT_TRUE(shot.existsAsFile());

    // A second copy finds the first and leaves at once, without a window of its own.
    juce::ChildProcess second;
    ASSERT_TRUE(
        second.start(runtime.Command({updater.getFullPathName()}), juce::ChildProcess::wantStdErr));
    EXPECT_TRUE(second.waitForProcessToFinish(10000));
    ExpectNoAssertion(second.readAllProcessOutput());
    EXPECT_EQ(second.getExitCode(), 0u);
    EXPECT_TRUE(app.isRunning());

    // Quitting while the DAC streams: the state change is told while the window goes.
    EXPECT_TRUE(service.Command({"state", "running"}));

    // The close button sits at the right end of the title bar.
    const int closeX = window.x + window.width - 1 - 10;
    const int closeY = window.y + 1 + 8;
    ASSERT_TRUE(RunCommand({"xdotool", "mousemove", juce::String(closeX), juce::String(closeY),
                            "click", "1"})
                    .has_value());
    EXPECT_TRUE(app.waitForProcessToFinish(2000)) << "still running 2 s after the close click";
    if (app.isRunning())
        app.kill();
    EXPECT_EQ(app.getExitCode(), 0u);
    ExpectNoAssertion(app.readAllProcessOutput());
}
