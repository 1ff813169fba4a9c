#include "CtlFixture.h"

#include "update/UpdateHistory.h"
#include "update/UpdateJournal.h"
#include "update/UpdateJournalRecord.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace
{
using Record = UpdateJournalRecord;

class CtlSettleTest : public CtlFixture
{
protected:
    // A written run of the DAC ZP33-000001 from 1.0.4 to 1.0.5, by a program long gone.
    void WriteOpenRun()
    {
        Record started;
        started.kind = Record::Kind::Started;
        started.run = "written";
        started.time = "2024-05-01T12:00:00.000Z";
        started.program = "vuxa-zp33-updater";
        started.programVersion = "1.0.5";
        started.process = ProcessIdentity{4242, "another-boot", 99};
        started.serial = "ZP33-000001";
        started.firmwareBefore = "1.0.4";
        started.firmwareBeforeByte = 0x14;
        started.systemFilePath = "/somewhere/VUXA_ZP33_SYSTEM_1_0_5.vsb";
        started.systemFileVersion = "1.0.5";
        Record ended = started;
        ended.kind = Record::Kind::Ended;
        ended.outcome = Record::Outcome::Succeeded;
        ended.durationMs = 36000;
        ASSERT_EQ(m_journal.Append(started.ToLine()), "");
        ASSERT_EQ(m_journal.Append(ended.ToLine()), "");
    }

    // The state of the run, and which program settled it.
    std::string RunState() const
    {
        const UpdateHistory history = UpdateHistory::Read(m_journal);
        if (history.Runs().size() != 1)
            return "runs: " + std::to_string(history.Runs().size());
        const UpdateHistory::Run& run = history.Runs()[0];
        return std::string(UpdateHistory::StateName(run.state)) +
               (run.settled ? " by " + run.settled->program : "");
    }

    UpdateJournal m_journal = UpdateJournal::ForCurrentUser();
};
} // namespace

// Every command that sees the DAC answer its version settles the journal, once; history only
// reads it.
TEST_F(CtlSettleTest, CommandsThatSeeTheDacSettleItAndHistoryOnlyReads)
{
    WriteOpenRun();
    Sim({"plug", "--firmware", "0x15"});
    for (const auto& args : {std::vector<std::string>{"history"}, {"history", "--json"}})
    {
        EXPECT_EQ(CtlProcess::Run(args).exitCode, 0);
        EXPECT_EQ(RunState(), "pending");
    }
    EXPECT_TRUE(Contains(CtlProcess::Run({"history"}).out,
                         "written (36 s), awaiting the DAC's re-plug: not confirmed yet"));

    // watch tells of what it settled, then goes on watching.
    CtlProcess watch({"watch", "--json"});
    ASSERT_TRUE(watch.ReadUntil([](const std::string& out)
                                { return Contains(out, "\"event\":\"settled\""); }));
    ASSERT_TRUE(watch.Signal(SIGINT));
    const CtlProcess::Result watched = watch.Wait();
    EXPECT_EQ(watched.exitCode, 0) << watched.err;
    nlohmann::json settled;
    for (const std::string& line : Lines(watched.out))
        if (Contains(line, "\"settled\""))
            settled = nlohmann::json::parse(line, nullptr, false);
    EXPECT_EQ(settled["run"], "written");
    EXPECT_EQ(settled["check"], "confirmed");
    EXPECT_EQ(settled["firmware_after"], "1.0.5");
    EXPECT_EQ(RunState(), "confirmed by vuxa-zp33ctl");

    // Seen again by others: nothing more is written.
    const std::size_t lines = m_journal.Read().lines.size();
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(CtlProcess::Run({"info"}).exitCode, 0);
    EXPECT_EQ(CtlProcess::Run({"update", "--dry-run", "--allow-reinstall"}).exitCode, 0);
    EXPECT_EQ(m_journal.Read().lines.size(), lines);
    EXPECT_TRUE(Contains(CtlProcess::Run({"history"}).out, "confirmed: the DAC runs 1.0.5"));
}

// update sees the DAC before it decides anything: a DAC back on its old firmware settles
// the open run as not taken, even when nothing is written then.
TEST_F(CtlSettleTest, UpdateSettlesWhatItSeesBeforeItDecides)
{
    WriteOpenRun();
    Sim({"plug"});
    const CtlProcess::Result dryRun = CtlProcess::Run({"update", "--dry-run"});
    EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err;
    EXPECT_EQ(RunState(), "not-taken by vuxa-zp33ctl");
    const CtlProcess::Result info = CtlProcess::Run({"info"});
    EXPECT_TRUE(Contains(info.out, "NOT TAKEN: the DAC came back on 1.0.4, not on 1.0.5"))
        << info.out;
}
