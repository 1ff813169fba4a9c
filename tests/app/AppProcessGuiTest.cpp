// The real program, out of process: the updater binary against the simulator service with
// one DAC, on the X display the tests run on.
#include "app/Application.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <optional>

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

// The simulator service with one DAC plugged in, for the lifetime of the object.
class SimulatorService
{
public:
    explicit SimulatorService(const juce::File& tool) : m_tool(tool.getFullPathName()) {}
    ~SimulatorService()
    {
        if (m_started)
            RunCommand({m_tool, "stop"});
        if (m_process.isRunning())
            m_process.kill();
    }

    bool Start()
    {
        if (!RunCommand({m_tool, "status"}))
        {
            if (!m_process.start(juce::StringArray{m_tool, "serve"}, 0))
                return false;
            m_started = true;
            if (!WaitFor([&] { return RunCommand({m_tool, "status"}).has_value(); }))
                return false;
        }
        return RunCommand({m_tool, "plug"}).has_value();
    }

    bool Command(const juce::StringArray& arguments)
    {
        juce::StringArray command{m_tool};
        command.addArray(arguments);
        return RunCommand(command).has_value();
    }

private:
    juce::String m_tool;
    juce::ChildProcess m_process;
    bool m_started = false;
};
} // namespace

TEST(AppProcess, RunsOnceShowsItsWindowAndQuitsCleanly)
{
    const auto updater = BinFolder().getChildFile("vuxa-zp33-updater");
    const auto simulator = BinFolder().getChildFile("vuxa-dac-sim");
    ASSERT_TRUE(updater.existsAsFile());
    if (!simulator.existsAsFile())
        GTEST_SKIP() << "the simulator service tool (vuxa-dac-sim) is not built here";

    SimulatorService service(simulator);
    ASSERT_TRUE(service.Start());
    const juce::String title = Application::Name;
    ASSERT_FALSE(FindWindow(title).has_value()) << "an updater window is open already";

    juce::ChildProcess app;
    ASSERT_TRUE(app.start(updater.getFullPathName(), 0));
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
    ASSERT_TRUE(second.start(updater.getFullPathName(), 0));
    EXPECT_TRUE(second.waitForProcessToFinish(10000));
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
}
