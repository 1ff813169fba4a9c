// The real program, out of process, against the simulator service, on a display and a
// runtime folder of the test's own: quit requests by signal while an update runs and while
// none does.
#include "AppProcessFixture.h"
#include "app/Application.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>

// A quit request by signal while the update runs lets the update end, then the updater
// leaves with status 0 and no result box; the DAC has written the new image.
class SignalDuringAnUpdate : public AppProcessFixture, public ::testing::WithParamInterface<int>
{
};

TEST_P(SignalDuringAnUpdate, QuitsAfterItsEnd)
{
    StartUpdater();
    StartUpdateByClick();
    ASSERT_TRUE(m_app->Signal(GetParam()));

    // Bounded only so that a hang fails instead of blocking: a whole update is ~34 s.
    const auto status = m_app->WaitForExit(120000);
    ASSERT_TRUE(status.has_value()) << "still running; update " << UpdateLine();
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(UpdateLine().startsWith("committed")) << UpdateLine();
    // Nothing is left on the test's display: no result box, no window.
    EXPECT_FALSE(RunCommand({"xdotool", "search", "--onlyvisible", "--name", "."}).has_value());
}

// With no update running, each quit signal ends the updater as its close button does: exit
// status 0.
class SignalWithoutAnUpdate : public AppProcessFixture, public ::testing::WithParamInterface<int>
{
};

TEST_P(SignalWithoutAnUpdate, QuitsAtOnce)
{
    StartUpdater();
    ASSERT_TRUE(m_app->Signal(GetParam()));
    const auto status = m_app->WaitForExit(20000);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(RunCommand({"xdotool", "search", "--onlyvisible", "--name", "."}).has_value());
}

namespace
{
std::string SignalName(const ::testing::TestParamInfo<int>& info)
{
    switch (info.param)
    {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return std::to_string(info.param);
    }
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Signal, SignalDuringAnUpdate, ::testing::Values(SIGINT, SIGTERM),
                         SignalName);
INSTANTIATE_TEST_SUITE_P(Signal, SignalWithoutAnUpdate, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         SignalName);
