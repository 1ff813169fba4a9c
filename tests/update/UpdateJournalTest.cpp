/*
 * Tests for the update journal: a file of one JSON record per line. Started and ended records
 * written by Append are paired by the history reader into runs, newest first. The helpers below
 * build records and read or write raw file bytes. The fixture gives each test a fresh temporary
 * folder with a journal two folders deep, so a first Append must make those folders. The tests
 * cover the default path, damaged lines, rotation, concurrent appends from forked processes, error
 * texts, the recorder, process liveness and how a run's failure maps to an outcome.
 */
#include "update/UpdateJournal.h"
#include "helpers/ScopedEnvironment.h"
#include "helpers/TempFolder.h"
#include "update/UpdateHistory.h"
#include "update/UpdateJournalObserver.h"
#include "update/UpdateRecorder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Record = UpdateJournalRecord;
using Outcome = UpdateHistory::Outcome;

// Reads the whole file without text translation; a file that cannot be opened yields an empty
// string, because inserting a stream buffer that gives no characters only sets the failbit.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the caller reads or stats the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Splits on newlines; a last line without its newline still counts, and a trailing newline adds no
// empty line, so "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The start ticks come from the pid (104 gives 1040), so identities with equal pids compare equal
// and all others differ.
ProcessIdentity IdentityOf(long pid)
{
    return ProcessIdentity{pid, "boot", static_cast<std::uint64_t>(pid) * 10};
}

// Every field but run, pid and serial is fixed, so records differ only where a test wants them to.
Record Started(const std::string& run, long pid, const std::string& serial)
{
    Record record;
    record.kind = Record::Kind::Started;
    record.run = run;
    record.time = "2024-05-01T12:00:00.000Z";
    record.program = "vuxa-zp33ctl";
    record.programVersion = "1.0.5";
    record.process = IdentityOf(pid);
    record.serial = serial;
    record.firmwareBefore = "1.0.4";
    record.firmwareBeforeByte = 0x14;
    record.systemFilePath = "/usr/share/vuxa/VUXA_ZP33_SYSTEM_1_0_5.vsb";
    record.systemFileVersion = "1.0.5";
    record.systemFileSha256 = std::string(64, 'a');
    return record;
}

// Copying the started record keeps run, process and serial equal, which is what pairs the two into
// one run.
Record Ended(const Record& started, Record::Outcome outcome, const std::string& message)
{
    Record record = started;
    record.kind = Record::Kind::Ended;
    record.outcome = outcome;
    record.message = message;
    record.durationMs = 36012;
    return record;
}

class UpdateJournalTest : public ::testing::Test
{
protected:
    std::string Path(const char* name) const { return m_folder.Path() + "/" + name; }

    TempFolder m_folder{"vuxa-journal-test"};
    // Declared after m_folder, so the folder exists when this path is built; the two folders under
    // it do not yet exist.
    UpdateJournal m_journal{m_folder.Path() + "/state/vuxa-zp33-updater/updates.jsonl"};
};
} // namespace

TEST(UpdateJournalPath, IsTheUsersStateFolderAndProgramFolder)
{
    struct Case
    {
        std::optional<std::string> stateHome;
        std::optional<std::string> home;
        std::string expected;
    };
    // Trailing slashes collapse, and a relative or empty state folder falls back to the home
    // folder's .local/state, as does an unset one.
    const Case cases[] = {
        {"/s/state", "/h", "/s/state/vuxa-zp33-updater/updates.jsonl"},
        {"/s/state//", "/h", "/s/state/vuxa-zp33-updater/updates.jsonl"},
        // A relative state folder is no state folder.
        {"relative/state", "/h", "/h/.local/state/vuxa-zp33-updater/updates.jsonl"},
        {"", "/h", "/h/.local/state/vuxa-zp33-updater/updates.jsonl"},
        {std::nullopt, "/h/", "/h/.local/state/vuxa-zp33-updater/updates.jsonl"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.expected);
        const ScopedEnvironment state("XDG_STATE_HOME", test.stateHome);
        const ScopedEnvironment home("HOME", test.home);
        EXPECT_EQ(UpdateJournal::DefaultPath(), test.expected);
        // The older file is the current path with ".1" added.
        EXPECT_EQ(UpdateJournal::ForCurrentUser().OlderPath(), test.expected + ".1");
    }
}

// Records go in as single lines, come back as they went in, and pair into runs whose outcome
// the ended record, or the lack of one, decides.
TEST_F(UpdateJournalTest, RecordsPairIntoRunsNewestFirst)
{
    const Record succeeded = Started("r1", 101, "ZP33-000001");
    const Record failed = Started("r2", 102, "ZP33-000002");
    const Record refused = Started("r3", 103, "ZP33-000001");
    // Shares pid 104 with the next run and the running check at 156 treats 104 as alive, so only
    // the newer r5 counts as running and this one, left without an end, becomes Unrecorded.
    const Record window = Started("r4", 104, "ZP33-000001"); // the window, still running
    const Record windowLater = Started("r5", 104, "ZP33-000002");
    // The quote and newline in the serial must be escaped for the record to stay on one line.
    const Record killed = Started("r6", 106, "ZP33-\xc3\x9c\"\n");
    // An ended record whose started record was never written still forms a run, with no started
    // part.
    Record orphanEnd = Ended(Started("r0", 100, "ZP33-000009"), Record::Outcome::Succeeded, "");
    const std::vector<Record> records = {
        orphanEnd,
        succeeded,
        failed,
        Ended(succeeded, Record::Outcome::Succeeded, ""),
        Ended(failed, Record::Outcome::Failed, " Update failed (x).\n Please reconnect."),
        refused,
        Ended(refused, Record::Outcome::Refused, "another program holds the DAC"),
        window,
        windowLater,
        killed,
    };
    // Append returns an empty string on success and the error text otherwise.
    for (const Record& record : records)
        ASSERT_EQ(m_journal.Append(record.ToLine()), "");

    // Written as it went in: every line one JSON object, read back field by field.
    const std::vector<std::string> lines = LinesOf(ReadBytes(m_journal.Path()));
    // Equal counts prove the newlines in the serial and in the failure message were escaped.
    ASSERT_EQ(lines.size(), records.size());
    const auto again = Record::FromLine(lines.back());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->ToLine(), killed.ToLine());
    EXPECT_EQ(again->serial, killed.serial);
    EXPECT_EQ(again->process, killed.process);
    EXPECT_EQ(again->systemFileSha256, killed.systemFileSha256);
    // lines[1] is r1's started record; keys are snake_case and the system file is a nested object.
    const auto json = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(json["record"], "started");
    EXPECT_EQ(json["firmware_before"], "1.0.4");
    EXPECT_EQ(json["system_file"]["version"], "1.0.5");

    const auto running = [](const ProcessIdentity& process) { return process.pid == 104; };
    // The predicate tells the reader whether a run's process is still alive, which separates
    // Running from Interrupted and Unrecorded.
    const UpdateHistory history = UpdateHistory::Read(m_journal, running);
    EXPECT_EQ(history.Skipped(), 0u);
    EXPECT_TRUE(history.Error().empty());
    struct Expected
    {
        std::string run;
        Outcome outcome;
    };
    // Ordered by where each run's first record stands, newest first; r0 is last because its only
    // record is the first line, and r6 is Interrupted because pid 106 is not running.
    const Expected expected[] = {
        {"r6", Outcome::Interrupted}, {"r5", Outcome::Running}, {"r4", Outcome::Unrecorded},
        {"r3", Outcome::Refused},     {"r2", Outcome::Failed},  {"r1", Outcome::Succeeded},
        {"r0", Outcome::Succeeded},
    };
    ASSERT_EQ(history.Runs().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(expected[i].run);
        EXPECT_EQ(history.Runs()[i].First().run, expected[i].run);
        EXPECT_EQ(history.Runs()[i].outcome, expected[i].outcome);
    }
    EXPECT_FALSE(history.Runs().back().started.has_value());
    // Runs()[4] is r2; its message keeps the leading space and embedded newline exactly.
    EXPECT_EQ(history.Runs()[4].ended->message, " Update failed (x).\n Please reconnect.");
    ASSERT_NE(history.LastFor("ZP33-000001"), nullptr);
    // r6 and r5 are newer but belong to other serials, so r4 is the newest run of this DAC.
    EXPECT_EQ(history.LastFor("ZP33-000001")->First().run, "r4");
    EXPECT_EQ(history.LastFor("ZP33-000404"), nullptr);
}

// Lines the reader cannot use are counted and passed over; the reader never changes the file.
// The next record still starts on a line of its own after a line cut off without its end.
TEST_F(UpdateJournalTest, DamagedAndForeignLinesAreReadPastCountedAndLeftAsTheyAre)
{
    const Record started = Started("ok", 201, "ZP33-000001");
    const std::string whole = started.ToLine();
    std::string laterFormat = whole;
    // Only the format number changes, so this line is skipped for its version alone.
    laterFormat.replace(laterFormat.find("\"v\":1"), 5, "\"v\":2");
    // The explicit length keeps the embedded zero byte in the string.
    const std::string binary("\x00\x01\xff\xfe{\"v\":1}\x7f\x80", 12);
    // Eight lines are skipped: the cut line, the binary line, the foreign object, the array, the
    // later format, the overlong line, the second start of "ok" and the cut last line; empty lines
    // count for nothing.
    const std::string bytes = whole + "\n" +                             // a run begins
                              whole.substr(0, whole.size() / 2) + "\n" + // cut off
                              binary + "\n" +                            // not text
                              "{\"hello\":\"world\"}\n" +                // another program's
                              "[1,2,3]\n" +                              // not an object
                              laterFormat + "\n" +                       // a later format
                              std::string(UpdateJournal::kMaxLineBytes + 1, '{') + "\n" +
                              "\n\n" + // empty lines are no records and no damage
                              Ended(started, Record::Outcome::Succeeded, "").ToLine() + "\n" +
                              whole + "\n" + // the same run started twice
                              "{\"v\":1,\"record\":\"ended\",\"run\":\"ok2\""; // cut off at the end
    ASSERT_TRUE(juce::File(m_journal.Path()).getParentDirectory().createDirectory());
    WriteBytes(m_journal.Path(), bytes);
    struct stat before
    {
    };
    // The modification time taken here shows at 220 that reading never wrote to the file.
    ASSERT_EQ(::stat(m_journal.Path().c_str(), &before), 0);

    const UpdateHistory history = UpdateHistory::Read(m_journal);
    EXPECT_EQ(history.Skipped(), 8u);
    ASSERT_EQ(history.Runs().size(), 1u);
    EXPECT_EQ(history.Runs()[0].outcome, Outcome::Succeeded);
    EXPECT_TRUE(ReadBytes(m_journal.Path()) == bytes);
    struct stat after
    {
    };
    ASSERT_EQ(::stat(m_journal.Path().c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    const Record next = Started("next", 202, "ZP33-000002");
    // The file ends without a newline, so Append first ends the cut line; the expected bytes at
    // 225 show that added newline.
    ASSERT_EQ(m_journal.Append(next.ToLine()), "");
    EXPECT_TRUE(ReadBytes(m_journal.Path()) == bytes + "\n" + next.ToLine() + "\n");
    const UpdateHistory later =
        UpdateHistory::Read(m_journal, [](const ProcessIdentity&) { return false; });
    // The cut line now has its newline but is still incomplete JSON, so the count stays at eight.
    EXPECT_EQ(later.Skipped(), 8u);
    ASSERT_EQ(later.Runs().size(), 2u);
    // "next" has no end and the predicate calls its process dead, so the newest run is
    // Interrupted.
    EXPECT_EQ(later.Runs()[0].outcome, Outcome::Interrupted);
}

TEST_F(UpdateJournalTest, RotatesPastItsSizeKeepingOneOlderFile)
{
    // Big records, so that few appends fill the files.
    Record record = Started("", 301, std::string(4000, 'S'));
    std::size_t written = 0;
    int count = 0;
    // Writing three times the rotation size forces at least two rotations, so an older file has to
    // be replaced, not only made.
    while (written < 3 * UpdateJournal::kRotateBytes)
    {
        record.run = "run-" + std::to_string(count++);
        const std::string line = record.ToLine();
        ASSERT_EQ(m_journal.Append(line), "");
        // One byte more for the newline that ends each line.
        written += line.size() + 1;
    }
    const std::string current = ReadBytes(m_journal.Path());
    const std::string older = ReadBytes(m_journal.OlderPath());
    EXPECT_LE(current.size(), UpdateJournal::kRotateBytes);
    // Rotation leaves the older file more than half full and the current file within the limit.
    EXPECT_GT(older.size(), UpdateJournal::kRotateBytes / 2);
    EXPECT_LE(older.size(), UpdateJournal::kRotateBytes);
    EXPECT_FALSE(juce::File(m_journal.OlderPath() + ".1").exists());
    // The folder holds only the journal and its one older file.
    EXPECT_EQ(juce::File(m_journal.Path())
                  .getParentDirectory()
                  .getNumberOfChildFiles(juce::File::findFilesAndDirectories),
              2);

    // The newest records are all there, in order, in the two files.
    const UpdateHistory history = UpdateHistory::Read(m_journal);
    EXPECT_EQ(history.Skipped(), 0u);
    const std::size_t kept = LinesOf(older).size() + LinesOf(current).size();
    ASSERT_EQ(history.Runs().size(), kept);
    for (std::size_t i = 0; i < kept; ++i)
        EXPECT_EQ(history.Runs()[i].First().run, "run-" + std::to_string(count - 1 - int(i)));
}

// Two processes append at the same moment: no line is lost, none is cut or mixed with another.
// Each record is big enough that a write split in two would show.
TEST_F(UpdateJournalTest, TwoProcessesAppendingAtOnceLoseNoLineAndSplitNone)
{
    constexpr int kPerProcess = 200;
    Record record = Started("", 401, std::string(600, 'S'));
    // Making the folder and file here keeps the children from racing to create them.
    ASSERT_EQ(m_journal.Append(record.ToLine()), ""); // the folder and file exist before
    // A pipe acts as the start gate: each child blocks on reading one byte until the parent writes
    // both.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::vector<pid_t> children;
    for (const char* name : {"a", "b"})
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // Both start when the test says so.
            ::close(ready[1]);
            char go = 0;
            // _exit leaves without running the fixture's destructors or the test framework's exit
            // handling in the child; code 2 marks a gate closed without a byte.
            if (::read(ready[0], &go, 1) != 1)
                ::_exit(2);
            for (int i = 0; i < kPerProcess; ++i)
            {
                record.run = std::string(name) + "-" + std::to_string(i);
                if (!m_journal.Append(record.ToLine()).empty())
                    ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(ready[0]);
    // One byte per child, written only after both exist, so they start appending together.
    ASSERT_EQ(::write(ready[1], "gg", 2), 2);
    ::close(ready[1]);
    for (const pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    const UpdateJournal::Contents contents = m_journal.Read();
    EXPECT_EQ(contents.dropped, 0u);
    // 200 lines from each child plus the one written before the fork.
    ASSERT_EQ(contents.lines.size(), 2u * kPerProcess + 1);
    std::map<char, int> next{{'a', 0}, {'b', 0}};
    // Starts at 1 to pass the record written before the fork, whose run is empty.
    for (std::size_t i = 1; i < contents.lines.size(); ++i)
    {
        const auto parsed = Record::FromLine(contents.lines[i]);
        ASSERT_TRUE(parsed.has_value()) << contents.lines[i];
        const char writer = parsed->run[0];
        // Each process's lines in the order it wrote them.
        EXPECT_EQ(parsed->run, std::string(1, writer) + "-" + std::to_string(next[writer]++));
    }
    EXPECT_EQ(next['a'], kPerProcess);
    EXPECT_EQ(next['b'], kPerProcess);
}

TEST_F(UpdateJournalTest, AJournalThatCannotBeWrittenOrReadSaysWhy)
{
    // A file where the state folder should be: the folder cannot be made (root as well).
    WriteBytes(Path("state"), "not a folder");
    // Making the state folder fails because a file stands in its place; the error names the
    // journal path and the system's reason.
    const std::string error = m_journal.Append(Started("r", 1, "S").ToLine());
    EXPECT_NE(error.find(m_journal.Path()), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    // A missing journal is not an error for the reader.
    const UpdateHistory missing = UpdateHistory::Read(m_journal);
    EXPECT_FALSE(missing.JournalExists());
    EXPECT_TRUE(missing.Error().empty());

    // A folder where the file should be.
    const UpdateJournal folder(Path("journal-folder"));
    ASSERT_TRUE(juce::File(folder.Path()).createDirectory());
    EXPECT_FALSE(folder.Append("{}").empty());
    EXPECT_FALSE(UpdateHistory::Read(folder).Error().empty());
    // The failed append made no file inside the folder.
    EXPECT_EQ(juce::File(folder.Path()).getNumberOfChildFiles(juce::File::findFiles), 0);
}

TEST_F(UpdateJournalTest, TheRecorderWritesTheRunOfAProgram)
{
    // SHA-256 of "abc", from its standard's own example.
    const juce::File abc(Path("abc.vsb"));
    ASSERT_TRUE(abc.replaceWithText("abc"));
    EXPECT_EQ(UpdateRecorder::Sha256Of(abc),
              std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(UpdateRecorder::Sha256Of(juce::File(Path("missing"))), std::nullopt);
    // A file holding "abc" yields no version.
    EXPECT_EQ(UpdateRecorder::VersionOf(abc), std::nullopt);

    UpdateRecorder recorder("test-program", m_journal);
    // With no run started, Ended writes nothing and makes no file.
    EXPECT_EQ(recorder.Ended(UpdateRecorder::Outcome::Failed, "no run yet"), "");
    EXPECT_FALSE(juce::File(m_journal.Path()).exists());
    // Writes a started and an ended record in one call; firmware byte 0x14 shows up as "1.0.4" at
    // 367.
    ASSERT_EQ(recorder.Refused("ZP33-000001", 0x14, abc, "same version"), "");
    // The run is already ended, so this writes nothing; 359 sees two lines and 371 the refusal's
    // own message.
    EXPECT_EQ(recorder.Ended(UpdateRecorder::Outcome::Refused, "twice"), "");

    const std::vector<std::string> lines = LinesOf(ReadBytes(m_journal.Path()));
    ASSERT_EQ(lines.size(), 2u);
    const auto started = Record::FromLine(lines[0]);
    const auto ended = Record::FromLine(lines[1]);
    ASSERT_TRUE(started && ended);
    EXPECT_EQ(started->run, ended->run);
    EXPECT_EQ(started->process, ProcessIdentity::Current());
    EXPECT_TRUE(started->process.IsRunning());
    EXPECT_EQ(started->program, "test-program");
    EXPECT_EQ(started->firmwareBefore, "1.0.4");
    EXPECT_EQ(started->systemFilePath, abc.getFullPathName().toStdString());
    EXPECT_EQ(started->systemFileSha256, UpdateRecorder::Sha256Of(abc));
    EXPECT_EQ(ended->outcome, UpdateRecorder::Outcome::Refused);
    EXPECT_EQ(ended->message, "same version");
    EXPECT_GE(ended->durationMs, 0);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(m_journal.Path().c_str(), &info), 0);
    // The journal is readable by its owner only, and its folder at 382 likewise.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(
        ::stat(juce::File(m_journal.Path()).getParentDirectory().getFullPathName().toRawUTF8(),
               &info),
        0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ProcessIdentity, AnEndedProcessIsNoLongerRunningEvenBeforeItIsReaped)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ProcessIdentity identity = ProcessIdentity::Current();
    identity.pid = child;
    // Ended, not reaped yet: a zombie is no running program.
    siginfo_t info{};
    // WNOWAIT waits for the child to exit but leaves it unreaped, so it stays a zombie for the
    // check below.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(identity.IsRunning());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // After reaping the pid may be gone entirely; it still must not read as running.
    EXPECT_FALSE(identity.IsRunning());

    ProcessIdentity self = ProcessIdentity::Current();
    EXPECT_TRUE(self.IsRunning());
    ProcessIdentity reused = self;
    reused.startTicks += 1; // the same id, taken by a later process
    // The same pid with other start ticks is another process.
    EXPECT_FALSE(reused.IsRunning());
    ProcessIdentity otherBoot = self;
    otherBoot.bootId = "another-boot";
    EXPECT_FALSE(otherBoot.IsRunning());
}

TEST(UpdateJournalObserver, WhatFailedDecidesHowTheRunEnded)
{
    using Outcome = UpdateRecorder::Outcome;
    using Step = UpdateFailure::Step;
    using Cause = UpdateFailure::Cause;
    struct Case
    {
        juce::String engineError;
        UpdateFailure failure;
        Outcome outcome;
        std::string message;
    };
    // An empty error with no failure is success; an unusable system file is refused with the
    // engine's own text; a blocked ready step is refused with a fixed text; a lost DAC during
    // transfer fails with advice appended to the engine's text.
    const Case cases[] = {
        {"", {}, Outcome::Succeeded, ""},
        // A file the engine refused before any message: the reason, as the engine gave it.
        {"Invalid VSB file.",
         {Step::SystemFile, Cause::FileUnusable},
         Outcome::Refused,
         "Invalid VSB file."},
        {"This VSB file is not for VUXA USBDAC.",
         {Step::SystemFile, Cause::FileUnusable},
         Outcome::Refused,
         "This VSB file is not for VUXA USBDAC."},
        // The driver kept the ready command from the DAC: another program writes it.
        {" Update failed (Error on ready to update).\n",
         {Step::Ready, Cause::ExclusiveAccess},
         Outcome::Refused,
         "Another program is updating VUXA USBDAC. Please wait until it has finished and keep "
         "VUXA USBDAC connected."},
        // A run that failed: the text the user is shown.
        {" Update failed (update process).\n",
         {Step::Transfer, Cause::DacLost},
         Outcome::Failed,
         " Update failed (update process).\n Please reconnect VUXA USBDAC and retry again."},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.engineError);
        UpdateRun::Result result;
        result.errorText = test.engineError;
        result.failure = test.failure;
        const UpdateJournalObserver::Ending ending = UpdateJournalObserver::EndingOf(result);
        EXPECT_EQ(ending.outcome, test.outcome);
        EXPECT_EQ(ending.message, test.message);
    }
    // Each program kind maps to the name its records carry.
    EXPECT_STREQ(UpdateJournalObserver::ProgramName(UpdateRun::Program::Window),
                 "vuxa-zp33-updater");
    EXPECT_STREQ(UpdateJournalObserver::ProgramName(UpdateRun::Program::CommandLine),
                 "vuxa-zp33ctl");
}
