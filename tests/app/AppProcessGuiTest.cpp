// The real program, out of process: the updater binary against a simulator service of the
// test's own with one DAC, on a display of the test's own.
#include "AppProcessFixture.h"
#include "app/Application.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <sys/wait.h>

namespace
{
// Shows what a program printed on its error stream and fails on a JUCE assertion in it.
void ExpectNoAssertion(const juce::String& errors)
{
    if (errors.isNotEmpty())
        std::fprintf(stderr, "%s", errors.toRawUTF8());
    EXPECT_FALSE(errors.contains("JUCE Assertion failure")) << errors;
}

void ExpectExitedWithZero(const std::optional<int>& status)
{
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}
} // namespace

class AppProcess : public AppProcessFixture
{
};

TEST_F(AppProcess, RunsOnceShowsItsWindowAndQuitsCleanly)
{
    const juce::String title = Application::Name;
    // The program's error stream is kept: a JUCE assertion in it (assertion builds) fails the
    // test, and whatever it printed is shown.
    StartUpdater();
    // The window maps before it is first painted; let its first frame arrive.
    juce::Thread::sleep(500);

    const auto window = WindowBounds(title);
    ASSERT_TRUE(window.has_value());
    // Content 358 x 295 under a 16-pixel title bar, in a 1-pixel frame.
    EXPECT_EQ(window->getWidth(), 358 + 2);
    EXPECT_EQ(window->getHeight(), 295 + 16 + 2);

    const auto shot = BinFolder().getParentDirectory().getChildFile("vuxa-zp33-updater-window.png");
    shot.deleteFile();
    EXPECT_TRUE(RunCommand({"import", "-window", "root", shot.getFullPathName()}).has_value());
    EXPECT_TRUE(shot.existsAsFile());

    // A second copy finds the first and leaves at once, without a window of its own.
    const auto secondErrors = m_work->getFile().getChildFile("second-errors.txt");
    ProgramProcess second({m_updaterFile.getFullPathName().toStdString()}, secondErrors);
    ASSERT_TRUE(second.Started());
    ExpectExitedWithZero(second.WaitForExit(10000));
    ExpectNoAssertion(secondErrors.loadFileAsString());
    EXPECT_TRUE(m_app->Running());

    // Quitting while the DAC streams: the state change is told while the window goes.
    EXPECT_TRUE(Simulator({"state", "running"}).has_value());

    // The close button sits at the right end of the title bar.
    const int closeX = window->getRight() - 1 - 10;
    const int closeY = window->getY() + 1 + 8;
    ASSERT_TRUE(RunCommand({"xdotool", "mousemove", juce::String(closeX), juce::String(closeY),
                            "click", "1"})
                    .has_value());
    ExpectExitedWithZero(m_app->WaitForExit(2000));
    ExpectNoAssertion(UpdaterErrors());
}
