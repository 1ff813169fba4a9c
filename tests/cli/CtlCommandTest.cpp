/*
 * Runs the command-line control program as a child process and checks its output and exit code
 * against a simulated driver service, which the fixture drives through Sim. Each service test
 * plugs simulated DACs and sets their state, rate or faults, runs one command, then reads standard
 * output, standard error, the exit code and, for update refusals, a transcript of the messages the
 * service sent. The exit codes seen are 0 for success, help and version; 2 for usage, confirmation
 * and an ambiguous DAC; 3 for no DAC, an unknown serial or no service; 4 for a wrong state; and 5
 * for an unusable file.
 */
#include "CtlFixture.h"

#include "cli/CtlJson.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace
{
// Refusal texts that the update cases look for on standard error. The not-connected text is also
// what a DAC in the prepared or error state gets, with exit code 4 rather than 3.
const char* const kNotConnected = "Please make sure your computer is connected to VUXA USBDAC.";
const char* const kPlaying =
    "Please shutdown the audio playback application that use VUXA USBDAC before update.";

class CtlUsageTest : public ::testing::Test
{
protected:
    // Nothing here reaches a service; the folder keeps it so even if that changed.
    PrivateRuntime m_runtime;
};

// Adds nothing to CtlFixture; it only groups the tests that use the service and the Sim commands.
class CtlCommandTest : public CtlFixture
{
};
} // namespace

TEST_F(CtlUsageTest, UsageErrorsExitTwoWithOneLineAndTheUsageHelpAndVersionExitZero)
{
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string firstErrLine; // usage errors: the one-line error
        std::string outPart;      // help and version: part of standard output
    };
    // Every usage error exits 2 with its own first line, then the general usage line, even when
    // the error concerns one command such as 'info'. Help and version exit 0 on standard output.
    // An empty value after '=' counts as no value at all. An '=value' on an option that takes none
    // is reported whole as an unknown option. A --help after other options still prints that
    // command's help.
    const Case cases[] = {
        {{}, 2, "vuxa-zp33ctl: no command given", ""},
        {{"--bogus"}, 2, "vuxa-zp33ctl: unknown option '--bogus'", ""},
        {{"frobnicate"}, 2, "vuxa-zp33ctl: unknown command 'frobnicate'", ""},
        {{"info", "--yes"}, 2, "vuxa-zp33ctl: unknown option '--yes' for 'info'", ""},
        {{"info", "extra"}, 2, "vuxa-zp33ctl: unexpected argument 'extra'", ""},
        {{"watch", "--file", "x"}, 2, "vuxa-zp33ctl: unknown option '--file' for 'watch'", ""},
        {{"update", "--serial"}, 2, "vuxa-zp33ctl: option '--serial' needs a value", ""},
        {{"update", "--file="}, 2, "vuxa-zp33ctl: option '--file' needs a value", ""},
        {{"update", "now"}, 2, "vuxa-zp33ctl: unexpected argument 'now'", ""},
        {{"help", "nothing"}, 2, "vuxa-zp33ctl: no help for 'nothing': not a command", ""},
        {{"--version", "x"}, 2, "vuxa-zp33ctl: unexpected argument 'x'", ""},
        {{"--version"}, 0, "", "vuxa-zp33ctl 1.0.5\n"},
        {{"--help"}, 0, "", "usage: vuxa-zp33ctl COMMAND [OPTIONS]"},
        {{"help"}, 0, "", "usage: vuxa-zp33ctl COMMAND [OPTIONS]"},
        {{"info", "-h"}, 0, "", "usage: vuxa-zp33ctl info [--json]"},
        {{"update", "--yes", "--help"}, 0, "", "usage: vuxa-zp33ctl update [--yes]"},
        {{"help", "watch"}, 0, "", "usage: vuxa-zp33ctl watch [--json]"},
        {{"history", "--yes"}, 2, "vuxa-zp33ctl: unknown option '--yes' for 'history'", ""},
        {{"help", "history"}, 0, "", "usage: vuxa-zp33ctl history [--json] [--serial S]"},
        {{"info", "--dry-run"}, 2, "vuxa-zp33ctl: unknown option '--dry-run' for 'info'", ""},
        {{"update", "--allow-older=yes"},
         2,
         "vuxa-zp33ctl: unknown option '--allow-older=yes' for 'update'",
         ""},
        {{"help", "update"}, 0, "", "[--allow-reinstall] [--allow-older] [--dry-run]"},
    };
    for (const Case& test : cases)
    {
        // Joined with a trailing space only to name the case in failure traces; the empty argument
        // list gives an empty trace.
        std::string line;
        for (const std::string& arg : test.args)
            line += arg + " ";
        SCOPED_TRACE(line);
        const CtlProcess::Result result = CtlProcess::Run(test.args);
        EXPECT_EQ(result.exitCode, test.exitCode) << result.err;
        // Usage errors must leave standard output empty and give at least two lines on standard
        // error. Help and version must leave standard error empty and need only contain their
        // part, so the rest of the help text can change freely.
        if (test.exitCode == 2)
        {
            const std::vector<std::string> lines = CtlFixture::Lines(result.err);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0], test.firstErrLine);
            EXPECT_EQ(lines[1], "usage: vuxa-zp33ctl COMMAND [OPTIONS]");
            EXPECT_EQ(result.out, "");
        }
        else
        {
            EXPECT_TRUE(CtlFixture::Contains(result.out, test.outPart)) << result.out;
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST(CtlJson, EscapesEveryStringSoThatAParserReadsItBack)
{
    struct Case
    {
        std::string in;
        std::string parsed; // what a JSON parser reads back, UTF-8
    };
    // Each string goes into an object beside a negative number and a list of true and null, so all
    // three kinds are parsed back together. Well-formed multi-byte text comes back unchanged. A
    // byte that cannot start a sequence, or a sequence cut off at the end, comes back as one
    // U+FFFD each.
    const Case cases[] = {
        {"ZP33-000001", "ZP33-000001"},
        {"quote \" back \\ slash", "quote \" back \\ slash"},
        {"line\nfeed\ttab\r\b\f", "line\nfeed\ttab\r\b\f"},
        {"one\x01 esc\x1b del\x7f", "one\x01 esc\x1b del\x7f"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"bad \xFF byte \xC3", "bad \xEF\xBF\xBD byte \xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& test : cases)
    {
        const std::string text =
            CtlJson::Dump({{"text", test.in}, {"n", -5}, {"list", {true, nullptr}}});
        // No raw control byte may survive in the output: tab, newline and the rest must all arrive
        // escaped.
        EXPECT_FALSE(CtlFixture::HasControlCharacters(text)) << text;
        juce::var value;
        // The bytes are read as UTF-8 before parsing, so multi-byte characters compare equal again
        // after toStdString.
        ASSERT_TRUE(juce::JSON::parse(juce::String::fromUTF8(text.c_str()), value).wasOk()) << text;
        EXPECT_EQ(value["text"].toString().toStdString(), test.parsed) << text;
        EXPECT_EQ(static_cast<int>(value["n"]), -5);
        ASSERT_TRUE(value["list"].isArray());
        EXPECT_TRUE(static_cast<bool>(value["list"][0]));
        // JSON null parses into a void var.
        EXPECT_TRUE(value["list"][1].isVoid());
    }
    // A zero character too (which the parser above does not take back).
    EXPECT_EQ(CtlJson::Dump(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

// The exact bytes, members in the order they were set: escapes in lower-case hex, the short
// forms where JSON has them, DEL escaped, and one U+FFFD for each ill-formed part of a
// sequence (a sequence cut short is one part; a byte that cannot start or continue one is its
// own).
TEST(CtlJson, WritesTheseBytes)
{
    // The UTF-8 bytes of U+FFFD, written once per ill-formed part.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"\x01\x1b\x1f\x7f", "\\u0001\\u001b\\u001f\\u007f"},
        {"\b\f\n\r\t\"\\/", "\\b\\f\\n\\r\\t\\\"\\\\/"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"cut \xE2\x82x", "cut " + fffd + "x"},
        {"cut \xF0\x9F\x8E!", "cut " + fffd + "!"},
        {"end \xE2\x82", "end " + fffd},
        {"overlong \xC0\xAF", "overlong " + fffd + fffd},
        {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd},
        {"beyond \xF4\x90\x80\x80", "beyond " + fffd + fffd + fffd + fffd},
        {"stray \x80\xBF \xF5", "stray " + fffd + fffd + " " + fffd},
    };
    // Member b is set before a and must come first, so the writer keeps insertion order rather
    // than sorting keys. A slash stays unescaped. A sequence cut short, as in the "cut" cases,
    // gives one replacement. Each byte of the surrogate and beyond-range cases gives its own:
    // three and four.
    for (const auto& test : cases)
        EXPECT_EQ(CtlJson::Dump({{"b", 1}, {"a", test.in}}), "{\"b\":1,\"a\":\"" + test.out + "\"}")
            << test.in;
}

TEST_F(CtlCommandTest, InfoShowsOneDacAsTheWindowDoes)
{
    Sim({"plug"});
    // The text output is checked by fragments, so other lines, and whatever follows the version on
    // the System file line, can change without breaking this test.
    const CtlProcess::Result text = CtlProcess::Run({"info"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_FALSE(HasControlCharacters(text.out));
    for (const char* part :
         {"Driver version:   1.0.4\n", "DAC ZP33-000001\n",
          "Firmware version: 1.0.4 (the system file is newer)\n", "Streaming state:  Stopped\n",
          "Sample rate:      44100 Hz\n", "Signal type:      PCM\n", "System file:      1.0.5, ",
          "Last update:      none recorded\n"})
        EXPECT_TRUE(CtlFixture::Contains(text.out, part)) << part << " in:\n" << text.out;

    // With --json the same facts come as a single line of JSON. firmware_byte carries the raw byte
    // beside the version text, and state_code carries a number beside the state name.
    const CtlProcess::Result json = CtlProcess::Run({"info", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(Lines(json.out).size(), 1u) << json.out;
    const juce::var info = ParseJson(json.out);
    EXPECT_TRUE(static_cast<bool>(info["service_reachable"]));
    EXPECT_EQ(info["driver_version"].toString(), "1.0.4");
    EXPECT_EQ(info["system_file"]["version"].toString(), "1.0.5");
    EXPECT_TRUE(static_cast<bool>(info["system_file"]["exists"]));
    EXPECT_TRUE(info["system_file"]["path"].toString().endsWith("/VUXA_ZP33_SYSTEM_1_0_5.vsb"));
    ASSERT_TRUE(info["dacs"].isArray());
    ASSERT_EQ(info["dacs"].size(), 1);
    const juce::var dac = info["dacs"][0];
    EXPECT_EQ(dac["serial"].toString(), "ZP33-000001");
    EXPECT_EQ(dac["firmware_version"].toString(), "1.0.4");
    EXPECT_EQ(static_cast<int>(dac["firmware_byte"]), 0x14);
    EXPECT_EQ(dac["state"].toString(), "Stopped");
    EXPECT_EQ(static_cast<int>(dac["state_code"]), 1);
    EXPECT_EQ(static_cast<int>(dac["sample_rate"]), 44100);
    EXPECT_EQ(dac["signal_type"].toString(), "PCM");
    EXPECT_TRUE(dac["update_available"].isBool());
    EXPECT_TRUE(static_cast<bool>(dac["update_available"]));
    // No update of it is recorded: the member is there, and null.
    ASSERT_NE(dac.getDynamicObject(), nullptr);
    EXPECT_TRUE(dac.getDynamicObject()->hasProperty("last_update"));
    EXPECT_TRUE(dac["last_update"].isVoid());
}

TEST_F(CtlCommandTest, InfoWithoutADacOrWithoutTheServiceExitsThree)
{
    // Even with no DAC the JSON is printed, and the exit code is 3 with a single error line. The
    // service still answered, so service_reachable stays true, and the driver version falls back
    // to the placeholder.
    const CtlProcess::Result none = CtlProcess::Run({"info", "--json"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_EQ(Lines(none.err), std::vector<std::string>{"vuxa-zp33ctl: no DAC is connected"});
    const juce::var info = ParseJson(none.out);
    EXPECT_TRUE(static_cast<bool>(info["service_reachable"]));
    EXPECT_EQ(info["driver_version"].toString(), "-.-.-");
    ASSERT_TRUE(info["dacs"].isArray());
    EXPECT_EQ(info["dacs"].size(), 0);
    const CtlProcess::Result text = CtlProcess::Run({"info"});
    EXPECT_EQ(text.exitCode, 3);
    EXPECT_TRUE(CtlFixture::Contains(text.out, "No DAC connected.")) << text.out;

    // With the service killed, each of info, update and watch exits 3 and names the socket path it
    // tried; info still prints its JSON, now with service_reachable false.
    m_service->Kill();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", "--json"}, {"update", "--yes"}, {"watch"}})
    {
        SCOPED_TRACE(args[0]);
        const CtlProcess::Result result = CtlProcess::Run(args);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_TRUE(CtlFixture::Contains(result.err, "the driver service cannot be reached"))
            << result.err;
        EXPECT_TRUE(CtlFixture::Contains(result.err, m_endpoint.SocketPath())) << result.err;
        if (args[0] == "info")
        {
            EXPECT_FALSE(static_cast<bool>(ParseJson(result.out)["service_reachable"]));
        }
    }
}

TEST_F(CtlCommandTest, InfoShowsFirmwareAnswersThatNameNoVersionAsTheWindowDoes)
{
    struct Case
    {
        std::vector<std::string> setUp;
        std::string version;
        int byte;
        juce::var updateAvailable; // void: unknown
    };
    // Each case feeds two firmware answers through the fault. Only answers that agree and name a
    // version give a version text. Where no version is known, update_available is null, not false.
    const Case cases[] = {
        {{"fault", "alternate-firmware", "on", "0xFF", "0xFF"}, "-.-.-", 0xFF, juce::var()},
        {{"fault", "alternate-firmware", "on", "0xEE", "0xEE"}, "-.-.-", 0xEE, juce::var()},
        // Two answers that never agree: the stable read gives up with 0.
        {{"fault", "alternate-firmware", "on", "0x14", "0x15"}, "-.-.-", 0, juce::var()},
        {{"fault", "alternate-firmware", "on", "0x15", "0x15"}, "1.0.5", 0x15, juce::var(false)},
        {{"fault", "alternate-firmware", "on", "0x1A", "0x1A"}, "1.1.0", 0x1A, juce::var(false)},
    };
    // One DAC is plugged once, and the cases then run in turn on it, each setting its own fault.
    Sim({"plug"});
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.version + " " + std::to_string(test.byte));
        Sim(test.setUp);
        const CtlProcess::Result result = CtlProcess::Run({"info", "--json"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const juce::var dac = ParseJson(result.out)["dacs"][0];
        EXPECT_EQ(dac["firmware_version"].toString().toStdString(), test.version);
        EXPECT_EQ(static_cast<int>(dac["firmware_byte"]), test.byte);
        if (test.updateAvailable.isVoid())
        {
            EXPECT_TRUE(dac["update_available"].isVoid()) << result.out;
        }
        else
        {
            EXPECT_EQ(dac["update_available"], test.updateAvailable) << result.out;
        }
    }
}

TEST_F(CtlCommandTest, InfoListsEveryDacWithItsOwnValues)
{
    // A and B get different serials, firmware, state, rate and signal type, and only B a driver
    // version, so each value can be traced to its own DAC.
    Sim({"plug", "--serial", "ZP33-A", "--firmware", "0x13"});
    Sim({"plug", "--serial", "ZP33-B", "--firmware", "0x12", "--driver-version", "2.1.0"});
    Sim({"state", "running", "--serial", "ZP33-B"});
    Sim({"rate", "96000", "--serial", "ZP33-B"});
    Sim({"signal", "dsd", "--serial", "ZP33-A"});
    Sim({"rate", "2822400", "--serial", "ZP33-A"});

    const CtlProcess::Result result = CtlProcess::Run({"info", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const juce::var info = ParseJson(result.out);
    // The driver version of the DAC the window would show: the one plugged in last.
    EXPECT_EQ(info["driver_version"].toString(), "2.1.0");
    ASSERT_EQ(info["dacs"].size(), 2);
    // The dacs array keeps plug order: A first, then B.
    const juce::var a = info["dacs"][0];
    const juce::var b = info["dacs"][1];
    EXPECT_EQ(a["serial"].toString(), "ZP33-A");
    EXPECT_EQ(a["firmware_version"].toString(), "1.0.3");
    EXPECT_EQ(a["state"].toString(), "Stopped");
    EXPECT_EQ(static_cast<int>(a["sample_rate"]), 2822400);
    EXPECT_EQ(a["signal_type"].toString(), "DSD");
    EXPECT_EQ(b["serial"].toString(), "ZP33-B");
    EXPECT_EQ(b["firmware_version"].toString(), "1.0.2");
    EXPECT_EQ(b["state"].toString(), "Running");
    EXPECT_EQ(static_cast<int>(b["sample_rate"]), 96000);
    EXPECT_EQ(b["signal_type"].toString(), "PCM");

    const CtlProcess::Result text = CtlProcess::Run({"info"});
    EXPECT_EQ(text.exitCode, 0);
    // The text output gives A's block before B's. The span from A's header up to B's header
    // therefore holds only A's lines, and the rest from B's header holds B's.
    const auto at = text.out.find("DAC ZP33-A\n");
    const auto bt = text.out.find("DAC ZP33-B\n");
    ASSERT_NE(at, std::string::npos) << text.out;
    ASSERT_NE(bt, std::string::npos) << text.out;
    EXPECT_TRUE(CtlFixture::Contains(text.out.substr(at, bt - at), "Firmware version: 1.0.3"))
        << text.out;
    EXPECT_TRUE(CtlFixture::Contains(text.out.substr(bt), "Streaming state:  Running")) << text.out;
}

TEST_F(CtlCommandTest, UpdateRefusalsTellWhyAndTouchNothing)
{
    // A file holding text that is not a system file, and a path that is never created, for the
    // file refusals.
    TempFolder folder("vuxa-ctl-file");
    const std::string invalid = folder.Path() + "/invalid.vsb";
    ASSERT_TRUE(juce::File(invalid).replaceWithText("not a system file"));
    const std::string missing = folder.Path() + "/missing.vsb";

    struct Case
    {
        const char* name;
        std::vector<std::vector<std::string>> setUp;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string errPart;
    };
    // Each case plugs or sets what it needs, runs one update and expects a refusal. The exit code
    // is 3 for no DAC or no such serial, 4 for a DAC not stopped, 5 for a missing or invalid file
    // or a folder, and 2 when nobody can confirm or the DAC is ambiguous. An answer 'y' on a pipe
    // is still refused, because standard input is not a terminal.
    const Case cases[] = {
        {"no DAC", {}, {"update", "--yes"}, "", 3, kNotConnected},
        {"running", {{"plug"}, {"state", "running"}}, {"update", "--yes"}, "", 4, kPlaying},
        {"prepared", {{"plug"}, {"state", "prepared"}}, {"update", "--yes"}, "", 4, kNotConnected},
        {"error state", {{"plug"}, {"state", "error"}}, {"update", "--yes"}, "", 4, kNotConnected},
        {"missing file",
         {{"plug"}},
         {"update", "--yes", "--file", missing},
         "",
         5,
         "System file does Not Exist!\nvuxa-zp33ctl: " + missing},
        {"invalid file",
         {{"plug"}},
         {"update", "-y", "--file=" + invalid},
         "",
         5,
         "Invalid VSB file.\n"},
        {"a folder as the file",
         {{"plug"}},
         {"update", "--yes", "--file", folder.Path()},
         "",
         5,
         "System file does Not Exist!"},
        {"no --yes and no terminal", {{"plug"}}, {"update"}, "y\n", 2, "give --yes"},
        {"two DACs, none chosen",
         {{"plug", "--serial", "ZP33-A"}, {"plug", "--serial", "ZP33-B"}},
         {"update", "--yes"},
         "",
         2,
         "2 DACs are connected; choose one with --serial:\n  ZP33-A\n  ZP33-B\n"},
        {"an unknown serial",
         {{"plug", "--serial", "ZP33-A"}},
         {"update", "--yes", "--serial", "ZP33-X"},
         "",
         3,
         "no DAC with serial 'ZP33-X' is connected"},
        {"a serial and no DAC",
         {},
         {"update", "--yes", "--serial", "ZP33-X"},
         "",
         3,
         kNotConnected},
    };
    // Counts the cases so each gets a new transcript name in the runtime folder: t1.jsonl,
    // t2.jsonl and so on.
    int caseNumber = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        for (const auto& command : test.setUp)
            Sim(command);
        // The service writes a transcript only to a new file.
        const std::string transcript = m_runtime.getFile().getFullPathName().toStdString() + "/t" +
                                       std::to_string(++caseNumber) + ".jsonl";
        // Recording brackets only the command under test, so the transcript holds just what that
        // command caused to be sent.
        Sim({"transcript", transcript});
        const CtlProcess::Result result = CtlProcess::Run(test.args, test.input);
        Sim({"transcript", "off"});
        EXPECT_EQ(result.exitCode, test.exitCode) << result.err;
        EXPECT_TRUE(CtlFixture::Contains(result.err, test.errPart)) << result.err;
        // A refusal must not print the reconnect prompt, nor any raw control bytes.
        EXPECT_FALSE(CtlFixture::Contains(result.out, "Please reconnect")) << result.out;
        EXPECT_FALSE(HasControlCharacters(result.out)) << result.out;
        // Not one update message reached a DAC.
        for (const TranscriptLine& line : ReadTranscript(transcript))
        {
            if (line.type == 401u || (line.type == 402u && line.byte != 98u && line.byte != 87u))
                ADD_FAILURE() << "message " << *line.type << " " << *line.byte << " sent";
        }
        // The simulator's status must not show a commit either.
        EXPECT_FALSE(CtlFixture::Contains(SimStatus(), "committed"));
        // A fresh start for the next case: every DAC stopped and unplugged.
        for (const auto& command : test.setUp)
        {
            // Only plug commands need undoing. For plug --serial S, command[2] is S; a bare plug
            // gets its stop and unplug without a serial.
            if (command[0] != "plug")
                continue;
            std::vector<std::string> serial;
            if (command.size() > 2)
                serial = {"--serial", command[2]};
            // Each DAC is set to stopped and then unplugged, using the same serial it was plugged
            // with.
            std::vector<std::string> stop{"state", "stopped"};
            stop.insert(stop.end(), serial.begin(), serial.end());
            Sim(stop);
            std::vector<std::string> unplug{"unplug"};
            unplug.insert(unplug.end(), serial.begin(), serial.end());
            Sim(unplug);
        }
        // Faults are cleared as well, though no case here sets one, so nothing carries over into
        // the next case.
        Sim({"fault", "clear"});
    }
}

TEST_F(CtlCommandTest, WatchReportsPlugStateChangeAndUnplugAsJsonObjectsUntilInterrupted)
{
    Sim({"plug"});
    // Watch keeps running in the background. Each Sim step must show up as one more line before
    // the next step, so the events come out in a known order.
    CtlProcess watch({"watch", "--json"});
    ASSERT_TRUE(watch.Started());
    // lineCount(n) builds a predicate for ReadUntil that holds once the output has at least n
    // lines.
    const auto lineCount = [](std::size_t count)
    { return [count](const std::string& out) { return Lines(out).size() >= count; }; };
    ASSERT_TRUE(watch.ReadUntil(lineCount(1))) << watch.Err();
    Sim({"state", "running"});
    ASSERT_TRUE(watch.ReadUntil(lineCount(2))) << watch.Err();
    Sim({"unplug"});
    ASSERT_TRUE(watch.ReadUntil(lineCount(3))) << watch.Err();
    Sim({"plug"});
    ASSERT_TRUE(watch.ReadUntil(lineCount(4))) << watch.Err();
    // SIGINT ends watch, which must then exit 0 with nothing on standard error.
    ASSERT_TRUE(watch.Signal(SIGINT));
    const CtlProcess::Result result = watch.Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(HasControlCharacters(result.out));

    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    std::vector<juce::var> events;
    for (const std::string& line : lines)
        events.push_back(ParseJson(line));
    // The first event describes the DAC already plugged in when watch began. A change event lists
    // the names of the fields that changed, here only state. The DAC plugged back in reports
    // Running: the simulated DAC keeps the state it had before the unplug.
    EXPECT_EQ(events[0]["event"].toString(), "present");
    EXPECT_EQ(events[0]["state"].toString(), "Stopped");
    EXPECT_EQ(events[0]["firmware_version"].toString(), "1.0.4");
    EXPECT_EQ(events[1]["event"].toString(), "changed");
    EXPECT_EQ(events[1]["serial"].toString(), "ZP33-000001");
    EXPECT_EQ(events[1]["state"].toString(), "Running");
    ASSERT_TRUE(events[1]["changes"].isArray());
    ASSERT_EQ(events[1]["changes"].size(), 1);
    EXPECT_EQ(events[1]["changes"][0].toString(), "state");
    EXPECT_EQ(events[2]["event"].toString(), "unplugged");
    EXPECT_EQ(events[2]["serial"].toString(), "ZP33-000001");
    EXPECT_EQ(events[3]["event"].toString(), "plugged");
    EXPECT_EQ(events[3]["state"].toString(), "Running");
    // Every event carries a non-empty time.
    for (const juce::var& event : events)
        EXPECT_TRUE(event["time"].toString().isNotEmpty());
}

TEST_F(CtlCommandTest, UpdateJsonMessageIsTheTextAPersonReadsWithoutTheProgramsName)
{
    TempFolder folder("vuxa-ctl-file");
    const std::string missing = folder.Path() + "/missing.vsb";
    // The cases build on each other. A is plugged first, B joins at the two-DAC case, and the last
    // case sets B to prepared. The JSON message is the standard error text with the program's name
    // prefix and the final newline taken off; the prefix can sit on the first line or on a later
    // one, as in the missing-file case.
    struct Case
    {
        const char* name;
        std::vector<std::string> setUp;
        std::vector<std::string> args;
        std::string err;     // what a person reads on standard error
        std::string message; // the result's message
    };
    // The cases run in turn, each on the DACs the ones before left plugged in.
    const Case cases[] = {
        {"missing file",
         {"plug", "--serial", "ZP33-A"},
         {"update", "--json", "--yes", "--file", missing},
         "System file does Not Exist!\nvuxa-zp33ctl: " + missing + "\n",
         "System file does Not Exist!\n" + missing},
        {"a device as the file",
         {},
         {"update", "--json", "--yes", "--file", "/dev/zero"},
         "Cannot open VSB file.\nvuxa-zp33ctl: /dev/zero\n",
         "Cannot open VSB file.\n/dev/zero"},
        {"no --yes and no terminal",
         {},
         {"update", "--json"},
         "vuxa-zp33ctl: standard input is not a terminal, so nobody can confirm the update; "
         "give --yes to update without asking\n",
         "standard input is not a terminal, so nobody can confirm the update; give --yes to "
         "update without asking"},
        {"an unknown serial",
         {},
         {"update", "--json", "--yes", "--serial", "ZP33-X"},
         "vuxa-zp33ctl: no DAC with serial 'ZP33-X' is connected; connected:\n  ZP33-A\n",
         "no DAC with serial 'ZP33-X' is connected; connected:\n  ZP33-A"},
        {"two DACs, none chosen",
         {"plug", "--serial", "ZP33-B"},
         {"update", "--json", "--yes"},
         "vuxa-zp33ctl: 2 DACs are connected; choose one with --serial:\n  ZP33-A\n  ZP33-B\n",
         "2 DACs are connected; choose one with --serial:\n  ZP33-A\n  ZP33-B"},
        {"a DAC in a state that cannot update",
         {"state", "prepared", "--serial", "ZP33-B"},
         {"update", "--json", "--yes", "--serial", "ZP33-B"},
         std::string(kNotConnected) + "\nvuxa-zp33ctl: DAC ZP33-B is Prepared\n",
         std::string(kNotConnected) + "\nDAC ZP33-B is Prepared"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Set-up runs only for the cases that have one.
        if (!test.setUp.empty())
            Sim(test.setUp);
        const CtlProcess::Result result = CtlProcess::Run(test.args);
        EXPECT_EQ(result.err, test.err);
        const std::vector<std::string> lines = Lines(result.out);
        ASSERT_EQ(lines.size(), 1u) << result.out;
        // Parsing without exceptions gives a discarded value on bad input, which the is_object
        // check then catches.
        const nlohmann::json json = nlohmann::json::parse(lines[0], nullptr, false);
        ASSERT_TRUE(json.is_object()) << lines[0];
        EXPECT_EQ(json["outcome"], "refused");
        EXPECT_EQ(json["message"], test.message);
        // The exit_code in the JSON must equal the code the process actually exited with.
        EXPECT_EQ(json["exit_code"], result.exitCode);
    }
}

TEST_F(CtlCommandTest, StartedByNameInAnotherFolderItReadsTheShippedSystemFileNotOneThere)
{
    const std::string program = CtlProcess::ProgramPath();
    // The shipped system file sits in a Resources folder beside the program.
    const juce::File shipped =
        juce::File(program).getSiblingFile("Resources").getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb");
    ASSERT_TRUE(shipped.existsAsFile());
    // Another system file of the same name, where a folder of resources beside a program
    // started from here would be.
    TempFolder here("vuxa-ctl-here");
    const juce::File planted =
        here.getFile().getChildFile("Resources").getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb");
    ASSERT_TRUE(planted.getParentDirectory().createDirectory());
    ASSERT_TRUE(shipped.copyFileTo(planted));
    // The planted copy has text appended, so it differs from the shipped file.
    ASSERT_TRUE(planted.appendText("planted"));
    const std::string shippedPath = shipped.getFullPathName().toStdString();

    // Run by name from the temporary folder, the program must still report the shipped file's
    // path. With no DAC it exits 3 but still prints its JSON.
    const CtlProcess::Result info = CtlProcess::RunByName({"info", "--json"}, here.Path());
    EXPECT_EQ(info.exitCode, 3) << info.err; // no DAC yet
    const nlohmann::json json = nlohmann::json::parse(info.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << info.out;
    EXPECT_EQ(json["system_file"]["path"], shippedPath);
    EXPECT_EQ(json["system_file"]["exists"], true);

    Sim({"plug"});
    // A dry run with a DAC plugged in exits 0 and names the shipped file as the one it would use.
    const CtlProcess::Result update =
        CtlProcess::RunByName({"update", "--json", "--dry-run"}, here.Path());
    EXPECT_EQ(update.exitCode, 0) << update.err;
    const nlohmann::json result = nlohmann::json::parse(update.out, nullptr, false);
    ASSERT_TRUE(result.is_object()) << update.out;
    EXPECT_EQ(result["outcome"], "would-update");
    EXPECT_EQ(result["file"], shippedPath);
}
