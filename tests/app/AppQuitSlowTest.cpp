// The real program, out of process, against the simulator service, on a display and a
// runtime folder of the test's own: quit requests by signal while an update runs and while
// none does.
#include "AppProcessFixture.h"
#include "app/Application.h"
#include "update/UpdateRecorder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace
{
// The update journal of the test's own state folder, each line parsed as JSON.
std::vector<nlohmann::json> JournalRecords(const juce::File& stateFolder)
{
    std::vector<nlohmann::json> records;
    std::ifstream in(stateFolder.getChildFile("vuxa-zp33-updater/updates.jsonl")
                         .getFullPathName()
                         .toStdString());
    for (std::string line; std::getline(in, line);)
        records.push_back(nlohmann::json::parse(line, nullptr, false));
    return records;
}
} // namespace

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

    // The window's run is in the journal, its end included, though the updater quit after it.
    const std::vector<nlohmann::json> records = JournalRecords(m_runtime->StateFolder());
    ASSERT_EQ(records.size(), 2u);
    const nlohmann::json& started = records[0];
    const nlohmann::json& ended = records[1];
    const juce::File systemFile =
        m_updaterFile.getSiblingFile("Resources").getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb");
    EXPECT_EQ(started["record"], "started");
    EXPECT_EQ(started["program"], "vuxa-zp33-updater");
    EXPECT_EQ(started["program_version"], "1.0.5");
    EXPECT_EQ(started["pid"], m_app->Pid());
    EXPECT_EQ(started["serial"], "ZP33-000001");
    EXPECT_EQ(started["firmware_before"], "1.0.4");
    EXPECT_EQ(started["system_file"]["path"], systemFile.getFullPathName().toStdString());
    EXPECT_EQ(started["system_file"]["version"], "1.0.5");
    EXPECT_EQ(started["system_file"]["sha256"], *UpdateRecorder::Sha256Of(systemFile));
    EXPECT_EQ(ended["record"], "ended");
    EXPECT_EQ(ended["run"], started["run"]);
    EXPECT_EQ(ended["outcome"], "succeeded");
    EXPECT_EQ(ended["message"], "");
    EXPECT_FALSE(UpdaterErrors().contains("journal")) << UpdaterErrors();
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
