/*
 * Checks the history command of vuxa-zp33ctl against a journal the test writes itself in a private
 * runtime's state folder. Started builds a run's first record with fixed program, file and
 * firmware facts. Ended turns a copy of it into the run's end record, and Append writes each line
 * through UpdateJournal. One test checks text and JSON output, newest first, with a damaged line
 * skipped and counted. The other puts a folder or FIFO where a journal file belongs and checks
 * exit code 7 with the error on both streams.
 */
#include "CtlFixture.h"

#include "update/UpdateJournal.h"
#include "update/UpdateJournalRecord.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sys/stat.h>

namespace
{
using Record = UpdateJournalRecord;

Record Started(const std::string& run, const std::string& serial, const std::string& time)
{
    Record record;
    record.run = run;
    record.time = time;
    record.program = "vuxa-zp33-updater";
    record.programVersion = "1.0.5";
    // A process of another boot of the machine: gone for sure.
    record.process = ProcessIdentity{4242, "another-boot", 99};
    record.serial = serial;
    record.firmwareBefore = "1.0.4";
    // 0x14 is 20, the number the JSON output gives as firmware_before_byte.
    record.firmwareBeforeByte = 0x14;
    record.systemFilePath = "/usr/share/vuxa-zp33-updater/Resources/VUXA_ZP33_SYSTEM_1_0_5.vsb";
    record.systemFileVersion = "1.0.5";
    // 64 characters, the length of a SHA-256 digest written in hex.
    record.systemFileSha256 = std::string(64, 'c');
    return record;
}

// Takes the record by value, so the start stays unchanged and the end shares its run, serial, time
// and file facts; 36400 ms reads as 36 s in the text output.
Record Ended(Record record, Record::Outcome outcome, const std::string& message)
{
    record.kind = Record::Kind::Ended;
    record.outcome = outcome;
    record.message = message;
    record.durationMs = 36400;
    return record;
}

class CtlHistoryTest : public ::testing::Test
{
protected:
    // Append returns an empty text on success; any error text it gives is shown by the failed
    // assertion.
    void Append(const std::string& line) { ASSERT_EQ(m_journal.Append(line), ""); }

    // The journal lives in the private runtime's state folder.
    PrivateRuntime m_runtime;
    // Declared after m_runtime, so it is built once the private runtime exists; the first test
    // checks that its path lies in that runtime's state folder.
    UpdateJournal m_journal = UpdateJournal::ForCurrentUser();
};
} // namespace

TEST_F(CtlHistoryTest, ShowsEachRunNewestFirstAndCallsOutAnInterruptedOne)
{
    ASSERT_EQ(m_journal.Path(), m_runtime.StateFolder().getFullPathName().toStdString() +
                                    "/vuxa-zp33-updater/updates.jsonl");
    // No line has been appended yet, so history reports that nothing is recorded, exits 0 and
    // writes nothing to standard error.
    CtlProcess::Result result = CtlProcess::Run({"history"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "No update has been recorded (journal: " + m_journal.Path() + ").\n");
    EXPECT_EQ(result.err, "");

    const Record succeeded = Started("r1", "ZP33-000001", "2024-05-01T10:00:00.000Z");
    const Record failed = Started("r2", "ZP33-000002", "2024-05-01T11:00:00.000Z");
    const Record refused = Started("r3", "ZP33-000001", "2024-05-01T12:00:00.000Z");
    const Record interrupted = Started("r4", "ZP33-000001", "2024-05-01T13:00:00.000Z");
    Append(succeeded.ToLine());
    Append(Ended(succeeded, Record::Outcome::Succeeded, "").ToLine());
    Append(failed.ToLine());
    // A cut-off JSON line between r2's start and its end: history must skip it, count it and still
    // pair r2's two records.
    Append("{\"damaged\":");
    Append(Ended(failed, Record::Outcome::Failed,
                 " Update failed (update process).\n Please reconnect VUXA USBDAC and retry again.")
               .ToLine());
    Append(refused.ToLine());
    Append(
        Ended(refused, Record::Outcome::Refused, "another program is updating this DAC").ToLine());
    // r4 gets no end record; its process belongs to another boot, so history reads the run as
    // interrupted rather than running.
    Append(interrupted.ToLine());

    result = CtlProcess::Run({"history"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = CtlFixture::Lines(result.out);
    // Five lines for four runs, because the interrupted run takes a second line naming the command
    // that retries it.
    ASSERT_EQ(lines.size(), 5u) << result.out;
    const std::string start = "  vuxa-zp33-updater 1.0.5  DAC ";
    EXPECT_EQ(lines[0], "2024-05-01 13:00:00 UTC" + start +
                            "ZP33-000001  1.0.4 -> 1.0.5  INTERRUPTED: its program ended "
                            "during the update");
    EXPECT_TRUE(CtlFixture::Contains(lines[1], "vuxa-zp33ctl update --serial ZP33-000001"))
        << lines[1];
    EXPECT_EQ(lines[2], "2024-05-01 12:00:00 UTC" + start +
                            "ZP33-000001  1.0.4 -> 1.0.5  refused: another program is updating "
                            "this DAC");
    // In text the message's leading space and its newline with the following space become single
    // spaces.
    EXPECT_EQ(lines[3], "2024-05-01 11:00:00 UTC" + start +
                            "ZP33-000002  1.0.4 -> 1.0.5  failed (36 s): Update failed (update "
                            "process). Please reconnect VUXA USBDAC and retry again.");
    // Written, and nobody saw the DAC answer its version before the next run began.
    EXPECT_EQ(lines[4], "2024-05-01 10:00:00 UTC" + start +
                            "ZP33-000001  1.0.4 -> 1.0.5  written (36 s), not checked before a "
                            "later update");
    // The skipped line is reported on standard error only, and the exit code stays 0.
    EXPECT_EQ(result.err, "vuxa-zp33ctl: 1 line of the journal " + m_journal.Path() +
                              " could not be read and was skipped\n");

    result = CtlProcess::Run({"history", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json json = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << result.out;
    EXPECT_EQ(json["journal"], m_journal.Path());
    EXPECT_EQ(json["skipped_lines"], 1);
    // The damaged line is not a run: four runs, newest first, so index 0 is r4 and index 2 is r2.
    ASSERT_EQ(json["runs"].size(), 4u);
    const nlohmann::json& last = json["runs"][0];
    EXPECT_EQ(last["run"], "r4");
    EXPECT_EQ(last["outcome"], "interrupted");
    EXPECT_EQ(last["started"], "2024-05-01T13:00:00.000Z");
    // Fields that only an end record supplies are null for a run without one.
    EXPECT_TRUE(last["ended"].is_null());
    EXPECT_EQ(last["program"], "vuxa-zp33-updater");
    EXPECT_EQ(last["program_version"], "1.0.5");
    EXPECT_EQ(last["pid"], 4242);
    EXPECT_EQ(last["serial"], "ZP33-000001");
    EXPECT_EQ(last["firmware_before"], "1.0.4");
    EXPECT_EQ(last["firmware_before_byte"], 20);
    EXPECT_EQ(last["system_file"]["path"], interrupted.systemFilePath);
    EXPECT_EQ(last["system_file"]["version"], "1.0.5");
    EXPECT_EQ(last["system_file"]["sha256"], std::string(64, 'c'));
    EXPECT_TRUE(last["message"].is_null());
    EXPECT_TRUE(last["duration_ms"].is_null());
    const nlohmann::json& second = json["runs"][2];
    EXPECT_EQ(second["outcome"], "failed");
    // In JSON the message stays as recorded, with its leading space and newline kept.
    EXPECT_EQ(second["message"],
              " Update failed (update process).\n Please reconnect VUXA USBDAC and retry again.");
    EXPECT_EQ(second["duration_ms"], 36400);
    // The end record's time is copied from the start by Ended, so ended equals r2's start time
    // here.
    EXPECT_EQ(second["ended"], "2024-05-01T11:00:00.000Z");

    // --serial keeps only the runs of one DAC; both the separate form and the --serial=value form
    // are accepted.
    result = CtlProcess::Run({"history", "--json", "--serial", "ZP33-000002"});
    const nlohmann::json one = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(one.is_discarded()) << result.out;
    ASSERT_EQ(one["runs"].size(), 1u);
    EXPECT_EQ(one["runs"][0]["run"], "r2");
    // An unknown serial is not an error: exit 0 with a message naming the DAC.
    result = CtlProcess::Run({"history", "--serial=ZP33-404"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(CtlFixture::Contains(result.out, "No update of DAC ZP33-404 has been recorded"))
        << result.out;
}

TEST_F(CtlHistoryTest, AJournalThatCannotBeReadExitsSevenAndSaysWhyInJsonToo)
{
    struct Case
    {
        const char* what;
        std::function<bool(const juce::File& journal)> make;
        std::string unreadable; // the file the error names: the journal or the older one
    };
    const std::string path = m_journal.Path();
    // Each case blocks reading in its own way. The third leaves the journal absent and puts a
    // folder at the older file's path, so the error names updates.jsonl.1.
    const Case cases[] = {
        {"a folder in the journal's place",
         [](const juce::File& journal) { return journal.createDirectory().wasOk(); }, path},
        {"a FIFO in the journal's place",
         [](const juce::File& journal)
         {
             // The parent folder was removed before make runs, so it is created again before
             // mkfifo makes a FIFO readable and writable only by its owner.
             return journal.getParentDirectory().createDirectory().wasOk() &&
                    ::mkfifo(journal.getFullPathName().toRawUTF8(), 0600) == 0;
         },
         path},
        {"a folder in the older journal's place",
         [](const juce::File& journal)
         { return journal.getSiblingFile("updates.jsonl.1").createDirectory().wasOk(); },
         path + ".1"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const juce::File journal(path);
        // Removes the journal's whole folder, so no folder or FIFO from the previous case is left
        // behind.
        ASSERT_TRUE(journal.getParentDirectory().deleteRecursively());
        ASSERT_TRUE(test.make(journal));
        const std::string error =
            "cannot read the update journal " + test.unreadable + ": not a file";

        CtlProcess::Result result = CtlProcess::Run({"history"});
        // 7 is the exit code this test requires for a journal that cannot be read; in text mode
        // standard output stays empty.
        EXPECT_EQ(result.exitCode, 7);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "vuxa-zp33ctl: " + error + "\n");

        // Scripts read standard output: one object that says what failed, and no runs.
        result = CtlProcess::Run({"history", "--json", "--serial", "ZP33-000001"});
        EXPECT_EQ(result.exitCode, 7);
        EXPECT_EQ(result.err, "vuxa-zp33ctl: " + error + "\n");
        // With --json the error goes to both streams. Standard output holds exactly one line, an
        // object with only journal and error, and the serial filter does not change it.
        ASSERT_EQ(CtlFixture::Lines(result.out).size(), 1u) << result.out;
        const nlohmann::json json = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(json.is_object()) << result.out;
        EXPECT_EQ(json, nlohmann::json({{"journal", path}, {"error", error}})) << result.out;
    }
}
