#include "update/UpdateSettlement.h"

#include "helpers/TempFolder.h"
#include "update/UpdateHistory.h"
#include "update/UpdateJournal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
using Record = UpdateJournalRecord;
using State = UpdateHistory::State;

const UpdateHistory::RunningCheck kNoneRunning = [](const ProcessIdentity&) { return false; };

Record SettleStarted(const std::string& run, const std::string& serial, const char* version,
                     long pid = 4242)
{
    Record record;
    record.kind = Record::Kind::Started;
    record.run = run;
    record.time = "2024-05-01T12:00:00.000Z";
    record.program = "vuxa-zp33ctl";
    record.programVersion = "1.0.5";
    record.process = ProcessIdentity{pid, "boot", static_cast<std::uint64_t>(pid) * 10};
    record.serial = serial;
    record.firmwareBefore = "1.0.4";
    record.firmwareBeforeByte = 0x14;
    record.systemFilePath = "/usr/share/vuxa/file.vsb";
    record.systemFileVersion = version;
    return record;
}

Record SettleEnded(Record record, Record::Outcome outcome)
{
    record.kind = Record::Kind::Ended;
    record.outcome = outcome;
    record.durationMs = 36000;
    return record;
}

// The lines of runs of one DAC "S": "ok" a written run, "int" an interrupted one, "ref" a
// refusal, "ok4" a written run of a 1.0.4 file; each of the file version 1.0.5 otherwise.
std::vector<std::string> JournalOf(const std::vector<std::string>& runs)
{
    std::vector<std::string> lines;
    int n = 0;
    for (const std::string& kind : runs)
    {
        const std::string id = "r" + std::to_string(++n);
        // Each run a process of its own.
        const Record started = SettleStarted(id, "S", kind == "ok4" ? "1.0.4" : "1.0.5", 4240 + n);
        lines.push_back(started.ToLine());
        if (kind == "ok" || kind == "ok4")
            lines.push_back(SettleEnded(started, Record::Outcome::Succeeded).ToLine());
        else if (kind == "ref")
            lines.push_back(SettleEnded(started, Record::Outcome::Refused).ToLine());
    }
    return lines;
}
} // namespace

// Which open runs a version seen settles, and how the runs read afterwards: newest first.
TEST(UpdateSettlement, TheVersionSeenSettlesTheOpenRunsOnce)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> runs; // oldest first
        unsigned char seen;
        std::vector<std::string> checks; // settling records, newest run first
        std::vector<State> states;       // the runs afterwards, newest first
        std::vector<bool> advice;        // NeedsAdvice afterwards, newest first
    };
    const Case cases[] = {
        {"written, runs it", {"ok"}, 0x15, {"r1 confirmed"}, {State::Confirmed}, {false}},
        {"written, old firmware", {"ok"}, 0x14, {"r1 not-taken"}, {State::NotTaken}, {false}},
        {"written, not back yet", {"ok"}, 0xFF, {}, {State::Pending}, {false}},
        {"unreadable", {"ok"}, 0x00, {}, {State::Pending}, {false}},
        {"interrupted, kept", {"int"}, 0x14, {"r1 not-taken"}, {State::Interrupted}, {true}},
        {"interrupted, took", {"int"}, 0x15, {"r1 confirmed"}, {State::Confirmed}, {false}},
        {"refusal only", {"ref"}, 0x14, {}, {State::Refused}, {false}},
        {"a refusal after the write",
         {"ok", "ref"},
         0x15,
         {"r1 confirmed"},
         {State::Refused, State::Confirmed},
         {false, false}},
        {"a later run wrote it",
         {"int", "ok"},
         0x15,
         {"r2 confirmed", "r1 confirmed"},
         {State::Confirmed, State::Confirmed},
         {false, false}},
        {"a later run did not take",
         {"int", "ok"},
         0x14,
         {"r2 not-taken"},
         {State::NotTaken, State::Interrupted},
         {false, false}},
        {"an older file's run before",
         {"ok4", "ok"},
         0x15,
         {"r2 confirmed"},
         {State::Confirmed, State::Unchecked},
         {false, false}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        std::vector<std::string> lines = JournalOf(test.runs);
        const UpdateHistory before = UpdateHistory::FromLines(lines, kNoneRunning);
        const std::vector<Record> records =
            UpdateSettlement::Decide(before, "vuxa-zp33ctl", "S", test.seen);
        std::vector<std::string> checks;
        for (const Record& record : records)
        {
            checks.push_back(record.run + " " + Record::CheckName(record.check));
            lines.push_back(record.ToLine());
        }
        EXPECT_EQ(checks, test.checks);
        // Another DAC's runs are not this one's.
        EXPECT_TRUE(UpdateSettlement::Decide(before, "vuxa-zp33ctl", "T", test.seen).empty());

        const UpdateHistory after = UpdateHistory::FromLines(lines, kNoneRunning);
        EXPECT_EQ(after.Skipped(), 0u);
        ASSERT_EQ(after.Runs().size(), test.states.size());
        for (std::size_t i = 0; i < test.states.size(); ++i)
        {
            EXPECT_EQ(UpdateHistory::StateName(after.Runs()[i].state),
                      std::string(UpdateHistory::StateName(test.states[i])))
                << i;
            EXPECT_EQ(after.Runs()[i].NeedsAdvice(), test.advice[i]) << i;
        }
        // Settled once: the same sight again settles nothing.
        EXPECT_TRUE(UpdateSettlement::Decide(after, "vuxa-zp33ctl", "S", test.seen).empty());
    }
}

// The texts name both versions when they differ; a run settled twice keeps its first, and
// a settling record of a run the journal no longer holds, or of a kind not known, is read
// past like any line that fits nothing.
TEST(UpdateSettlement, TextsNameTheVersionsAndStrayRecordsAreReadPast)
{
    std::vector<std::string> lines = JournalOf({"ok"});
    const UpdateHistory open = UpdateHistory::FromLines(lines, kNoneRunning);
    const std::vector<Record> notTaken = UpdateSettlement::Decide(open, "x", "S", 0x14);
    ASSERT_EQ(notTaken.size(), 1u);
    EXPECT_EQ(notTaken[0].message, "The update failed: VUXA USBDAC came back on firmware 1.0.4, "
                                   "not on the 1.0.5 written; it keeps its old firmware.");
    EXPECT_EQ(notTaken[0].firmwareAfter, "1.0.4");
    const Record confirmed = UpdateSettlement::Decide(open, "x", "S", 0x15).at(0);
    EXPECT_EQ(confirmed.message, "VUXA USBDAC runs firmware 1.0.5, the version written.");

    // The record goes through a line and back.
    const std::optional<Record> read = Record::FromLine(notTaken[0].ToLine());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->kind, Record::Kind::Settled);
    EXPECT_EQ(read->check, Record::Check::NotTaken);
    EXPECT_EQ(read->firmwareAfterByte, 0x14);
    EXPECT_EQ(read->message, notTaken[0].message);

    lines.push_back(notTaken[0].ToLine());
    lines.push_back(confirmed.ToLine()); // a second settling of the same run
    Record stray = confirmed;
    stray.run = "gone";
    lines.push_back(stray.ToLine());
    lines.push_back(R"({"v":1,"record":"inspected","run":"r1","time":"t","program":"p",)"
                    R"("pid":1,"serial":"S"})");
    const UpdateHistory history = UpdateHistory::FromLines(lines, kNoneRunning);
    EXPECT_EQ(history.Skipped(), 3u);
    ASSERT_EQ(history.Runs().size(), 1u);
    EXPECT_EQ(history.Runs()[0].state, State::NotTaken);
}

// Programs that see the DAC at the same moment write one settling record between them: the
// decision and the append happen under the journal's lock.
TEST(UpdateSettlement, ProgramsSettlingAtOnceWriteOneRecord)
{
    const TempFolder folder{"vuxa-settle-test"};
    const UpdateJournal journal(folder.Path() + "/updates.jsonl");
    // No journal: nothing to settle, and none is made.
    EXPECT_EQ(UpdateSettlement::Settle(journal, "p", "S", 0x15, kNoneRunning).error, "");
    EXPECT_FALSE(journal.Read().exists);

    constexpr int kThreads = 8;
    for (int round = 0; round < 10; ++round)
    {
        const Record started = SettleStarted("run" + std::to_string(round), "S", "1.0.5");
        ASSERT_EQ(journal.Append(started.ToLine()), "");
        ASSERT_EQ(journal.Append(SettleEnded(started, Record::Outcome::Succeeded).ToLine()), "");

        std::mutex mutex;
        std::condition_variable go;
        bool started_ = false;
        std::vector<std::size_t> written(kThreads, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back(
                [&, i]
                {
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        go.wait(lock, [&] { return started_; });
                    }
                    const UpdateSettlement::Result result =
                        UpdateSettlement::Settle(journal, "p", "S", 0x15, kNoneRunning);
                    EXPECT_EQ(result.error, "");
                    written[static_cast<std::size_t>(i)] = result.written.size();
                });
        {
            const std::lock_guard<std::mutex> lock(mutex);
            started_ = true;
        }
        go.notify_all();
        for (std::thread& thread : threads)
            thread.join();
        std::size_t total = 0;
        for (const std::size_t count : written)
            total += count;
        EXPECT_EQ(total, 1u) << "round " << round;
    }
    const UpdateHistory history = UpdateHistory::Read(journal, kNoneRunning);
    EXPECT_EQ(history.Skipped(), 0u);
    ASSERT_EQ(history.Runs().size(), 10u);
    for (const UpdateHistory::Run& run : history.Runs())
        EXPECT_EQ(run.state, State::Confirmed);
    EXPECT_EQ(journal.Read().lines.size(), 30u);
}
