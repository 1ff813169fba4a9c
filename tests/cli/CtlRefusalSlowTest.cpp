/*
 * Drives vuxa-zp33ctl against the simulator through two ordered tables of cases, each case first
 * running its simulator commands and then the program, with simulator state carried from one case
 * to the next. The first table checks exit codes, exact standard error for runs that write
 * nothing, the output text and how many update messages the simulator's transcript records; the
 * second checks that --json prints a single result line for each outcome that writes nothing.
 */
#include "CtlFixture.h"

#include "update/SystemUpdateFlow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
// A transcript line counts when its selector is 29 and its type is 401, or its type is 402 with
// one of four byte values; a line lacking a type or byte never counts.
bool IsRefusalUpdateMessage(const TranscriptLine& line)
{
    if (line.selector != 29 || !line.type || !line.byte)
        return false;
    return *line.type == 401 || (*line.type == 402 && (*line.byte == 122 || *line.byte == 80 ||
                                                       *line.byte == 126 || *line.byte == 113));
}

class CtlRefusalSlowTest : public CtlFixture
{
protected:
    // The update messages a transcript shows, accepted or not.
    static int UpdateMessages(const std::string& path)
    {
        int count = 0;
        for (const TranscriptLine& line : ReadTranscript(path))
            count += IsRefusalUpdateMessage(line) ? 1 : 0;
        return count;
    }
};
} // namespace

// One DAC through a sequence of cases, each decided before anything is asked or written:
// the DAC running the file's version, then (after a reinstall) waiting for its re-plug, then
// a DAC whose firmware is newer than the file.
TEST_F(CtlRefusalSlowTest, UpdateDecidesOnVersionsAndTheReplugBeforeItWrites)
{
    // The system file's full path, as the expected messages quote it.
    const std::string shipped =
        SystemUpdateFlow::ShippedSystemFile().getFullPathName().toStdString();
    const std::string reinstallOption = "--allow-reinstall";
    // setUp holds simulator commands run before the case; an empty list keeps the DAC as the
    // previous case left it.
    struct Case
    {
        const char* name;
        std::vector<std::vector<std::string>> setUp;
        std::vector<std::string> args;
        int exitCode;
        std::string errPart; // all of standard error when nothing is written
        std::string outPart;
        bool writes; // the whole image goes to the DAC
    };
    // The cases run in order on the same simulator: the first finds the file's version and writes
    // nothing, the dry run with --allow-reinstall would write, the reinstall writes, the same
    // command then exits 4 because the DAC waits for its re-plug, a DAC with newer firmware exits
    // 6, and --allow-older writes to it.
    const Case cases[] = {
        {"the DAC runs the file's version",
         {{"plug", "--firmware", "0x15"}},
         {"update", "--yes"},
         0,
         "",
         "DAC ZP33-000001 already runs firmware 1.0.5, the version of the system file; nothing "
         "was written (give --allow-reinstall to write it again).\n",
         false},
        {"the same, decided without writing",
         {},
         {"update", "--dry-run", "--allow-reinstall"},
         0,
         // The tests' system bus is nowhere: the power supply cannot be asked, and says so.
         "vuxa-zp33ctl: the computer's power supply could not be checked: the system bus "
         "cannot be reached (Not a directory) (the update goes on)\n",
         "DAC ZP33-000001 would be updated from firmware 1.0.5 with " + shipped +
             "; nothing was written (--dry-run).\n",
         false},
        {"the same, reinstalled",
         {},
         {"update", "--yes", reinstallOption},
         0,
         "",
         "System Update Finished\nPlease reconnect VUXA USBDAC.\n",
         true},
        {"the DAC answers 0xFF until it is plugged in again",
         {},
         {"update", "--yes", reinstallOption},
         4,
         "VUXA USBDAC has new firmware that runs once it is plugged in again. Please reconnect "
         "VUXA USBDAC.\n",
         "",
         false},
        {"the file is older than the DAC's firmware",
         {{"unplug"}, {"plug", "--serial", "ZP33-NEWER", "--firmware", "0x16"}},
         {"update", "--yes", reinstallOption},
         6,
         "The system file " + shipped +
             " holds firmware 1.0.5, older than the firmware 1.0.6 that DAC ZP33-NEWER runs; "
             "nothing was written (give --allow-older to install it).\n",
         "",
         false},
        {"the older file, allowed",
         {},
         {"update", "--yes", "--allow-older"},
         0,
         "",
         "System Update Finished\nPlease reconnect VUXA USBDAC.\n",
         true},
    };
    // Numbers the transcript files versions1.jsonl, versions2.jsonl, and so on.
    int number = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        for (const auto& command : test.setUp)
            Sim(command);
        const std::string transcript = m_runtime.getFile().getFullPathName().toStdString() +
                                       "/versions" + std::to_string(++number) + ".jsonl";
        Sim({"transcript", transcript});
        const CtlProcess::Result result = CtlProcess::Run(test.args);
        Sim({"transcript", "off"});
        EXPECT_EQ(result.exitCode, test.exitCode) << result.err;
        // A write may add the warnings of its surroundings (no sleep lock in a test); a
        // refusal says exactly why.
        if (!test.writes)
        {
            // For runs that write nothing, standard error must equal errPart exactly, an empty one
            // included.
            EXPECT_EQ(result.err, test.errPart);
        }
        EXPECT_TRUE(CtlFixture::Contains(result.out, test.outPart)) << result.out;
        // The text Do not unplug is expected exactly when the case writes.
        EXPECT_EQ(CtlFixture::Contains(result.out, "Do not unplug"), test.writes) << result.out;
        // A writing case must show 49166 update messages in its transcript, any other case none.
        EXPECT_EQ(UpdateMessages(transcript), test.writes ? 49166 : 0);
    }
    // The older image runs once the DAC is plugged in again.
    Sim({"unplug"});
    Sim({"plug", "--serial", "ZP33-NEWER"});
    const CtlProcess::Result info = CtlProcess::Run({"info", "--json"});
    ASSERT_TRUE(nlohmann::json::accept(info.out)) << info.out;
    EXPECT_EQ(nlohmann::json::parse(info.out)["dacs"][0]["firmware_version"], "1.0.5");
}

// The result line of --json for every outcome that writes nothing, and nothing but JSON on
// standard output.
TEST_F(CtlRefusalSlowTest, UpdateJsonTellsEachDecisionInOneResultLine)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<std::string>> setUp;
        std::vector<std::string> args;
        std::string outcome;
        // A JSON value, so the outcomes without a reason can expect null.
        nlohmann::json reason;
        int exitCode;
    };
    // Runs in order with state carried over: the first case expects no DAC, and later cases plug,
    // change the play state and swap DACs, each building on the one before.
    const Case cases[] = {
        {"no DAC", {}, {"update", "--yes", "--json"}, "refused", "no-dac", 3},
        {"playing",
         {{"plug"}, {"state", "running"}},
         {"update", "--yes", "--json"},
         "refused",
         "playing",
         4},
        {"would update",
         {{"state", "stopped"}},
         {"update", "--dry-run", "--json"},
         "would-update",
         nullptr,
         0},
        {"same version",
         {{"unplug"}, {"plug", "--serial", "ZP33-SAME", "--firmware", "0x15"}},
         {"update", "--json", "--yes"},
         "up-to-date",
         "same-version",
         0},
        {"older file",
         {{"unplug", "--serial", "ZP33-SAME"},
          {"plug", "--serial", "ZP33-NEW", "--firmware", "0x16"}},
         {"update", "--json", "--yes", "--dry-run"},
         "refused",
         "older-file",
         6},
        {"older file allowed",
         {},
         {"update", "--json", "--dry-run", "--allow-older"},
         "would-update",
         nullptr,
         0},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        for (const auto& command : test.setUp)
            Sim(command);
        const CtlProcess::Result result = CtlProcess::Run(test.args);
        EXPECT_EQ(result.exitCode, test.exitCode) << result.err;
        const std::vector<std::string> lines = Lines(result.out);
        // Exactly one line that parses as JSON shows nothing else reaches standard output.
        ASSERT_EQ(lines.size(), 1u) << result.out;
        ASSERT_TRUE(nlohmann::json::accept(lines[0])) << lines[0];
        const nlohmann::json json = nlohmann::json::parse(lines[0]);
        EXPECT_EQ(json["event"], "result");
        EXPECT_EQ(json["outcome"], test.outcome);
        EXPECT_EQ(json["reason"], test.reason);
        EXPECT_EQ(json["written"], false);
        // The result line's exit_code must match the process's own exit status.
        EXPECT_EQ(json["exit_code"], test.exitCode);
        EXPECT_FALSE(json["message"].get<std::string>().empty());
    }
}
