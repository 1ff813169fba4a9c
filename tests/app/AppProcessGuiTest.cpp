// The real program, out of process: the updater binary against a simulator service of the
// test's own with one DAC, on the X display the tests run on.
#include "OutOfProcess.h"
#include "app/Application.h"
#include "helpers/PrivateRuntime.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdio>

namespace
{
// Shows what a program printed on its error stream and fails on a JUCE assertion in it.
void ExpectNoAssertion(const juce::String& errors)
{
    if (errors.isNotEmpty())
        std::fprintf(stderr, "%s", errors.toRawUTF8());
    EXPECT_FALSE(errors.contains("JUCE Assertion failure")) << errors;
}

// A simulator service of the test's own with one DAC plugged in, for the lifetime of the
// object.
class SimulatorService
{
public:
    explicit SimulatorService(const juce::File& tool) : m_tool(tool.getFullPathName()) {}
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
        if (!m_process.start(juce::StringArray{m_tool, "serve"}, 0))
            return false;
        return WaitFor([&] { return Command({"status"}); }) && Command({"plug"});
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
};
} // namespace

TEST(AppProcess, RunsOnceShowsItsWindowAndQuitsCleanly)
{
    const auto updater = BinFolder().getChildFile("vuxa-zp33-updater");
    const auto simulator = BinFolder().getChildFile("vuxa-dac-sim");
    ASSERT_TRUE(updater.existsAsFile());
    if (!simulator.existsAsFile())
        GTEST_SKIP() << "the simulator service tool (vuxa-dac-sim) is not built here";

    // The updater and the service started here find each other in this folder, never the
    // user's own service.
    const PrivateRuntime runtime;
    ASSERT_TRUE(runtime.IsValid());
    SimulatorService service(simulator);
    ASSERT_TRUE(service.Start());
    const juce::String title = Application::Name;
    ASSERT_FALSE(FindWindow(title).has_value()) << "an updater window is open already";

    // The program's error stream is kept: a JUCE assertion in it (assertion builds) fails the
    // test, and whatever it printed is shown.
    juce::ChildProcess app;
    ASSERT_TRUE(
        app.start(juce::StringArray{updater.getFullPathName()}, juce::ChildProcess::wantStdErr));
    ASSERT_TRUE(WaitFor([&] { return FindWindow(title).has_value(); }))
        << "no window titled " << title
        << "; windows: " << RunCommand({"xwininfo", "-root", "-tree"}).value_or("?");
    // The window maps before it is first painted; let its first frame arrive.
    juce::Thread::sleep(500);

    const auto window = *FindWindow(title);
    // Content 358 x 295 under a 16-pixel title bar, in a 1-pixel frame.
    EXPECT_EQ(window.getWidth(), 358 + 2);
    EXPECT_EQ(window.getHeight(), 295 + 16 + 2);

    const auto shot = BinFolder().getParentDirectory().getChildFile("vuxa-zp33-updater-window.png");
    shot.deleteFile();
    EXPECT_TRUE(RunCommand({"import", "-window", "root", shot.getFullPathName()}).has_value());
    EXPECT_TRUE(shot.existsAsFile());

    // A second copy finds the first and leaves at once, without a window of its own.
    juce::ChildProcess second;
    ASSERT_TRUE(
        second.start(juce::StringArray{updater.getFullPathName()}, juce::ChildProcess::wantStdErr));
    EXPECT_TRUE(second.waitForProcessToFinish(10000));
    ExpectNoAssertion(second.readAllProcessOutput());
    EXPECT_EQ(second.getExitCode(), 0u);
    EXPECT_TRUE(app.isRunning());

    // Quitting while the DAC streams: the state change is told while the window goes.
    EXPECT_TRUE(service.Command({"state", "running"}));

    // The close button sits at the right end of the title bar.
    const int closeX = window.getRight() - 1 - 10;
    const int closeY = window.getY() + 1 + 8;
    ASSERT_TRUE(RunCommand({"xdotool", "mousemove", juce::String(closeX), juce::String(closeY),
                            "click", "1"})
                    .has_value());
    EXPECT_TRUE(app.waitForProcessToFinish(2000)) << "still running 2 s after the close click";
    if (app.isRunning())
        app.kill();
    EXPECT_EQ(app.getExitCode(), 0u);
    ExpectNoAssertion(app.readAllProcessOutput());
}
