#include "CtlFixture.h"

#include "helpers/ScopedEnvironment.h"
#include "update/SystemUpdateFlow.h"
#include "update/UpdateJournal.h"
#include "update/UpdateRecorder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>

namespace
{
using Json = nlohmann::json;

// The journal's records, each line parsed as JSON (a line that is not fails the test).
std::vector<Json> Records(const UpdateJournal& journal)
{
    std::vector<Json> records;
    std::ifstream in(journal.Path());
    for (std::string line; std::getline(in, line);)
    {
        Json record = Json::parse(line, nullptr, false);
        EXPECT_FALSE(record.is_discarded()) << line;
        records.push_back(std::move(record));
    }
    return records;
}

Json History(const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {"history", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CtlProcess::Result result = CtlProcess::Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Json json = Json::parse(result.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << result.out;
    return json;
}

class CtlJournalSlowTest : public CtlFixture
{
protected:
    void Replug()
    {
        Sim({"unplug"});
        Sim({"plug"});
    }

    // A started record of vuxa-zp33ctl for the one DAC and the shipped file, then its end.
    // (The firmware a DAC names while another program writes it is not looked at.)
    void ExpectRun(const Json& started, const Json& ended, pid_t pid, const std::string& outcome,
                   bool firmwareBefore = true)
    {
        const juce::File shipped = SystemUpdateFlow::ShippedSystemFile();
        EXPECT_EQ(started["record"], "started");
        EXPECT_EQ(started["program"], "vuxa-zp33ctl");
        EXPECT_EQ(started["program_version"], "1.0.5");
        EXPECT_EQ(started["pid"], pid);
        EXPECT_EQ(started["serial"], "ZP33-000001");
        if (firmwareBefore)
        {
            EXPECT_EQ(started["firmware_before"], "1.0.4");
            EXPECT_EQ(started["firmware_before_byte"], 0x14);
        }
        EXPECT_EQ(started["system_file"]["path"], shipped.getFullPathName().toStdString());
        EXPECT_EQ(started["system_file"]["version"], "1.0.5");
        EXPECT_EQ(started["system_file"]["sha256"], *UpdateRecorder::Sha256Of(shipped));
        EXPECT_TRUE(CtlFixture::Contains(started["time"].get<std::string>(), "T")) << started;
        EXPECT_EQ(ended["record"], "ended");
        EXPECT_EQ(ended["run"], started["run"]);
        EXPECT_EQ(ended["pid"], pid);
        EXPECT_EQ(ended["outcome"], outcome);
        // A refusal ends before anything is sent: it may take no measurable time.
        EXPECT_GE(ended["duration_ms"].get<std::int64_t>(), outcome == "refused" ? 0 : 1);
    }
};
} // namespace

// A failed update, a refused one and a successful one, through the program: each leaves a
// started and an ended record with the run's facts, the end of the success before the program
// says so.
TEST_F(CtlJournalSlowTest, EachTerminalUpdateLeavesItsStartAndItsEnd)
{
    const UpdateJournal journal = UpdateJournal::ForCurrentUser();
    Sim({"plug"});
    Sim({"fault", "unplug-after", "300"});
    CtlProcess failing({"update", "--yes"});
    const CtlProcess::Result failed = failing.Wait();
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    Sim({"fault", "clear"});
    m_service->Command({"unplug"}); // the DAC may have gone already
    Sim({"plug"});

    CtlProcess updating({"update", "--yes"});
    ASSERT_TRUE(
        updating.ReadUntil([](const std::string& out)
                           { return CtlFixture::Contains(out, "update: 10 % written\n"); }));
    // The started record is there while the program writes; a second program meanwhile is
    // refused before it sends anything, and the journal keeps that refusal.
    EXPECT_EQ(Records(journal).size(), 3u);
    CtlProcess refusing({"update", "--yes"});
    const CtlProcess::Result refused = refusing.Wait();
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    const CtlProcess::Result succeeded = updating.Wait();
    EXPECT_EQ(succeeded.exitCode, 0) << succeeded.err;
    EXPECT_TRUE(CtlFixture::Contains(SimStatus(), "update    committed")) << SimStatus();
    EXPECT_FALSE(CtlFixture::Contains(succeeded.err, "journal")) << succeeded.err;

    const std::vector<Json> records = Records(journal);
    ASSERT_EQ(records.size(), 6u);
    ExpectRun(records[0], records[1], failing.Pid(), "failed");
    EXPECT_TRUE(CtlFixture::Contains(records[1]["message"].get<std::string>(),
                                     "Please reconnect VUXA USBDAC and retry again."))
        << records[1];
    ExpectRun(records[3], records[4], refusing.Pid(), "refused", false);
    EXPECT_EQ(records[4]["message"], "Another program is updating VUXA USBDAC. Please wait until "
                                     "it has finished and keep VUXA USBDAC connected.");
    ExpectRun(records[2], records[5], updating.Pid(), "succeeded");
    EXPECT_EQ(records[5]["message"], "");

    const Json history = History();
    ASSERT_EQ(history["runs"].size(), 3u);
    EXPECT_EQ(history["runs"][0]["outcome"], "refused");
    EXPECT_EQ(history["runs"][1]["outcome"], "succeeded");
    EXPECT_EQ(history["runs"][2]["outcome"], "failed");
    EXPECT_EQ(history["skipped_lines"], 0);
}

// A program killed while it writes leaves a started record alone: history shows the run as
// interrupted and says what to do.
TEST_F(CtlJournalSlowTest, AProgramKilledDuringTheWriteShowsAsInterrupted)
{
    Sim({"plug"});
    CtlProcess updating({"update", "--yes"});
    ASSERT_TRUE(
        updating.ReadUntil([](const std::string& out)
                           { return CtlFixture::Contains(out, "update: 10 % written\n"); }));
    // Still running: the run is under way, not interrupted.
    EXPECT_EQ(History()["runs"][0]["outcome"], "running");
    ASSERT_TRUE(updating.Signal(SIGKILL));
    const CtlProcess::Result killed = updating.Wait();
    EXPECT_EQ(killed.signal, SIGKILL);

    const Json history = History();
    ASSERT_EQ(history["runs"].size(), 1u);
    EXPECT_EQ(history["runs"][0]["outcome"], "interrupted");
    EXPECT_EQ(history["runs"][0]["pid"], updating.Pid());
    const CtlProcess::Result text = CtlProcess::Run({"history"});
    EXPECT_TRUE(CtlFixture::Contains(text.out, "INTERRUPTED")) << text.out;
    EXPECT_TRUE(CtlFixture::Contains(text.out, "vuxa-zp33ctl update --serial ZP33-000001"))
        << text.out;

    // info tells it too, as the DAC's last update.
    const CtlProcess::Result info = CtlProcess::Run({"info", "--json"});
    const Json dacs = Json::parse(info.out, nullptr, false)["dacs"];
    ASSERT_EQ(dacs.size(), 1u) << info.out;
    EXPECT_EQ(dacs[0]["last_update"]["outcome"], "interrupted");
    EXPECT_EQ(dacs[0]["last_update"]["firmware_before"], "1.0.4");
    const CtlProcess::Result infoText = CtlProcess::Run({"info"});
    EXPECT_TRUE(CtlFixture::Contains(infoText.out, "Last update:      ")) << infoText.out;
    EXPECT_TRUE(CtlFixture::Contains(infoText.out, "1.0.4 -> 1.0.5  INTERRUPTED")) << infoText.out;
}

// With a state folder that cannot be made, the update runs and commits all the same, and the
// program warns on its error stream.
TEST_F(CtlJournalSlowTest, AJournalThatCannotBeWrittenStopsNoUpdate)
{
    const juce::File blocker = m_runtime.getFile().getChildFile("not-a-folder");
    ASSERT_TRUE(blocker.replaceWithText("a file where the state folder would be"));
    const ScopedEnvironment state("XDG_STATE_HOME", blocker.getFullPathName().toStdString());
    Sim({"plug"});
    const CtlProcess::Result result = CtlProcess::Run({"update", "--yes"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(CtlFixture::Contains(SimStatus(), "update    committed")) << SimStatus();
    EXPECT_TRUE(
        CtlFixture::Contains(result.err, "vuxa-zp33ctl: warning: cannot write the update journal " +
                                             UpdateJournal::DefaultPath()))
        << result.err;
    EXPECT_TRUE(CtlFixture::Contains(result.out, "System Update Finished")) << result.out;
}

// A DAC that already runs the system file's firmware needs nothing, nor does one newer than
// the file (nothing was asked of it; exit 6 stays): the check that says so leaves no record,
// so that a check run again and again (a fleet's daily run) neither fills the journal nor
// hides the DAC's last real update.
TEST_F(CtlJournalSlowTest, ADacUpToDateOrNewerThanTheFileLeavesNoRecord)
{
    const UpdateJournal journal = UpdateJournal::ForCurrentUser();
    Sim({"plug", "--firmware", "0x15"});
    for (int run = 0; run < 2; ++run)
    {
        const CtlProcess::Result upToDate = CtlProcess::Run({"update", "--yes"});
        EXPECT_EQ(upToDate.exitCode, 0) << upToDate.err;
        EXPECT_TRUE(CtlFixture::Contains(upToDate.out, "already runs firmware 1.0.5"))
            << upToDate.out;
    }
    EXPECT_TRUE(Records(journal).empty());
    EXPECT_TRUE(History()["runs"].empty());

    Sim({"unplug"});
    Sim({"plug", "--serial", "ZP33-NEWER", "--firmware", "0x16"});
    for (int run = 0; run < 2; ++run)
    {
        const CtlProcess::Result older = CtlProcess::Run({"update", "--yes"});
        EXPECT_EQ(older.exitCode, 6) << older.err;
    }
    EXPECT_TRUE(Records(journal).empty());
}
