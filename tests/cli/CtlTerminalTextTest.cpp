#include "CtlFixture.h"

#include "helpers/ScopedEnvironment.h"
#include "helpers/TempFolder.h"
#include "update/UpdateJournal.h"
#include "update/UpdateJournalRecord.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Json = nlohmann::json;

// Texts that act on a terminal printed raw, or read as what they are not.
struct Hostile
{
    const char* name;
    std::string text;
    std::string serialRecord; // "S-" + text as the DAC's record holds it
};
const Hostile kHostile[] = {
    {"CSI clear screen", "\x1b[2J", "S-\x1b[2J"},
    {"OSC window title", "\x1b]0;pwned\a", "S-\x1b]0;pwned\a"},
    {"C1 CSI U+009B",
     "\xc2\x9b"
     "31m",
     "S-_31m"},
    {"right-to-left override U+202E",
     "\xe2\x80\xae"
     "exe.txt",
     "S-_exe.txt"},
    {"invalid UTF-8, a raw CSI byte",
     "\xff\xc3\x9b"
     "2J",
     "S-__2J"},
    {"a backslash: what an escaped ESC prints", "\\x1B[2J", "S-\\x1B[2J"},
};

bool IsForbidden(unsigned codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x061C ||
           codePoint == 0x200E || codePoint == 0x200F ||
           (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

bool IsUtf8(const std::string& text)
{
    try
    {
        [[maybe_unused]] const std::string dumped = Json(text).dump();
        return true;
    }
    catch (const Json::type_error&)
    {
        return false;
    }
}

// Whether a terminal shows the text as it is: valid UTF-8 with line feeds and no other
// control or bidirectional character. The JSON library checks the UTF-8 and writes out every
// character beyond ASCII as \uNNNN, which is then looked at.
bool OnlyPrintable(const std::string& text)
{
    std::string ascii;
    try
    {
        ascii = Json(text).dump(-1, ' ', true);
    }
    catch (const Json::type_error&)
    {
        return false;
    }
    for (std::size_t at = 1; at + 1 < ascii.size(); ++at)
    {
        if (static_cast<unsigned char>(ascii[at]) == 0x7F)
            return false;
        if (ascii[at] != '\\')
            continue;
        const char kind = ascii[++at];
        if (kind == 'u' && IsForbidden(std::stoul(ascii.substr(at + 1, 4), nullptr, 16)))
            return false;
        if (kind == 'b' || kind == 'f' || kind == 'r' || kind == 't')
            return false;
    }
    return true;
}

// A text in a failure message, so that the test's own log shows it and is not changed by it.
std::string Shown(const std::string& text)
{
    return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Whether a program's output, both streams, is printable text only.
void ExpectPrintable(const CtlProcess::Result& result, const std::string& what)
{
    EXPECT_TRUE(OnlyPrintable(result.out))
        << Shown(what) << ", standard output: " << Shown(result.out);
    EXPECT_TRUE(OnlyPrintable(result.err))
        << Shown(what) << ", standard error: " << Shown(result.err);
}

Json ParseJsonLine(const std::string& text)
{
    const Json json = Json::parse(text, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << text;
    return json;
}

// The process's current folder while it lives; the programs started meanwhile start there.
class ScopedCurrentFolder
{
public:
    explicit ScopedCurrentFolder(const std::string& path)
    {
        char here[4096] = {};
        m_previous = ::getcwd(here, sizeof(here)) != nullptr ? here : "/";
        m_changed = ::chdir(path.c_str()) == 0;
    }
    ~ScopedCurrentFolder()
    {
        if (m_changed) [[maybe_unused]]
            const int back = ::chdir(m_previous.c_str());
    }
    bool Changed() const { return m_changed; }

private:
    std::string m_previous;
    bool m_changed = false;
};

class CtlTerminalTextTest : public CtlFixture
{
protected:
    // vuxa-dac-sim's output (both streams), whatever its exit.
    std::string SimOutput(const std::vector<std::string>& args)
    {
        std::string out;
        m_service->Command(args, &out);
        return out;
    }
};
} // namespace

TEST(CtlTerminalTextCheck, TellsPrintableTextFromEveryHostileOne)
{
    EXPECT_TRUE(OnlyPrintable("plain text, \xc3\xa4, \\\\ and \"quotes\"\nline two\n"));
    EXPECT_TRUE(OnlyPrintable("\\x1B\\u202E\\xFF"));
    for (const Hostile& hostile : kHostile)
        EXPECT_EQ(OnlyPrintable(hostile.text), hostile.text[0] == '\\') << hostile.name;
    EXPECT_FALSE(OnlyPrintable("\x7f"));
    EXPECT_FALSE(OnlyPrintable("tab\t"));
    EXPECT_FALSE(OnlyPrintable("\xe2\x81\xa6"));
}

TEST_F(CtlTerminalTextTest, OutsideTextReachesTheTerminalOnlyAsPrintableTextAndJsonKeepsIt)
{
    // One DAC of a plain serial, with a journal that holds hostile fields of its runs.
    Sim({"plug", "--serial", "ZP33-000001"});
    UpdateJournal journal = UpdateJournal::ForCurrentUser();
    for (const Hostile& hostile : kHostile)
    {
        UpdateJournalRecord started;
        started.run = std::string("run ") + hostile.name;
        started.time = "2024-05-01T10:00:00.000Z";
        started.program = hostile.text;
        started.programVersion = hostile.text;
        started.process = ProcessIdentity{4242, "another-boot", 99};
        started.serial = "ZP33-000001";
        started.firmwareBefore = hostile.text;
        started.firmwareBeforeByte = 0x14;
        started.systemFilePath = "/tmp/" + hostile.text;
        started.systemFileVersion = hostile.text;
        ASSERT_EQ(journal.Append(started.ToLine()), "");
        UpdateJournalRecord ended = started;
        ended.kind = UpdateJournalRecord::Kind::Ended;
        ended.outcome = UpdateJournalRecord::Outcome::Failed;
        ended.message = hostile.text;
        ended.durationMs = 1000;
        ASSERT_EQ(journal.Append(ended.ToLine()), "");
    }
    CtlProcess::Result result = CtlProcess::Run({"history"});
    EXPECT_EQ(result.exitCode, 0) << Shown(result.err);
    ExpectPrintable(result, "history");
    EXPECT_EQ(Lines(result.out).size(), std::size(kHostile));
    result = CtlProcess::Run({"info"});
    ExpectPrintable(result, "info with the journal");

    const TempFolder folder("vuxa-terminal");
    for (const Hostile& hostile : kHostile)
    {
        SCOPED_TRACE(hostile.name);
        const std::string path = folder.Path() + "/" + hostile.text + ".vsb";
        const std::vector<std::vector<std::string>> commands = {
            {"update", "--yes", "--file", path},   {"update", "--yes", "--serial", hostile.text},
            {"history", "--serial", hostile.text}, {hostile.text},
            {"update", "--" + hostile.text},
        };
        for (const std::vector<std::string>& command : commands)
        {
            result = CtlProcess::Run(command);
            EXPECT_NE(result.out + result.err, "");
            ExpectPrintable(result, command[0] + " " + command.back());
        }

        // With --json the text is kept, as JSON carries it (bytes that are not UTF-8 as
        // U+FFFD).
        result = CtlProcess::Run({"update", "--yes", "--json", "--file", path});
        EXPECT_EQ(result.exitCode, 5) << Shown(result.err);
        ExpectPrintable({0, 0, "", result.err}, "update --json");
        const Json report = ParseJsonLine(result.out);
        if (IsUtf8(path))
        {
            EXPECT_EQ(report.value("file", ""), path);
        }

        // A current folder of that name, and a file given relative to it.
        const juce::File inside = folder.getFile().getChildFile(juce::String(hostile.name));
        ASSERT_TRUE(inside.createDirectory());
        const std::string hostileFolder =
            inside.getFullPathName().toStdString() + "/" + hostile.text;
        ASSERT_EQ(::mkdir(hostileFolder.c_str(), 0700), 0);
        {
            const ScopedCurrentFolder here(hostileFolder);
            ASSERT_TRUE(here.Changed());
            result = CtlProcess::Run({"update", "--yes", "--file", "missing.vsb"});
        }
        EXPECT_EQ(result.exitCode, 5) << Shown(result.err);
        ExpectPrintable(result, "update in the folder");

        // A state folder of that name: the journal's path.
        const ScopedEnvironment state("XDG_STATE_HOME", hostileFolder);
        result = CtlProcess::Run({"history"});
        ExpectPrintable(result, "history of a journal in the folder");
    }
    result = CtlProcess::Run({"history", "--json"});
    const Json history = ParseJsonLine(result.out);
    ASSERT_EQ(history["runs"].size(), std::size(kHostile));
    std::set<std::string> messages;
    for (const Json& run : history["runs"])
        messages.insert(run.value("message", ""));
    for (const Hostile& hostile : kHostile)
    {
        if (IsUtf8(hostile.text))
        {
            EXPECT_EQ(messages.count(hostile.text), 1u) << hostile.name;
        }
    }
}

TEST_F(CtlTerminalTextTest, SerialsOfEveryKindArePrintedApartAndOnlyAsPrintableText)
{
    std::set<std::string> records;
    for (const Hostile& hostile : kHostile)
    {
        SCOPED_TRACE(hostile.name);
        std::string out = SimOutput({"plug", "--serial", "S-" + hostile.text});
        EXPECT_TRUE(OnlyPrintable(out)) << "vuxa-dac-sim plug: " << Shown(out);
        out = SimOutput({"unplug", "--serial", "N-" + hostile.text});
        EXPECT_TRUE(OnlyPrintable(out)) << "vuxa-dac-sim unplug: " << Shown(out);
        records.insert(hostile.serialRecord);
    }
    const std::string status = SimOutput({"status"});
    EXPECT_TRUE(OnlyPrintable(status)) << "vuxa-dac-sim status: " << Shown(status);

    // Each DAC is shown apart from every other, in printable text.
    CtlProcess::Result result = CtlProcess::Run({"info"});
    EXPECT_EQ(result.exitCode, 0) << Shown(result.err);
    ExpectPrintable(result, "info");
    std::set<std::string> shown;
    for (const std::string& line : Lines(result.out))
        if (line.rfind("DAC ", 0) == 0)
            shown.insert(line);
    EXPECT_EQ(shown.size(), std::size(kHostile)) << Shown(result.out);

    result = CtlProcess::Run({"update", "--yes"});
    EXPECT_EQ(result.exitCode, 2);
    ExpectPrintable(result, "update without --serial");
    std::set<std::string> listed;
    for (const std::string& line : Lines(result.err))
        if (line.rfind("  ", 0) == 0)
            listed.insert(line);
    EXPECT_EQ(listed.size(), std::size(kHostile)) << Shown(result.err);

    // JSON carries each serial as the record holds it.
    result = CtlProcess::Run({"info", "--json"});
    const Json info = ParseJsonLine(result.out);
    std::set<std::string> serials;
    for (const Json& dac : info["dacs"])
        serials.insert(dac.value("serial", ""));
    EXPECT_EQ(serials, records);

    // Each one is reached by that serial, and named printably.
    for (const std::string& serial : records)
    {
        result = CtlProcess::Run({"update", "--dry-run", "--serial", serial});
        EXPECT_EQ(result.exitCode, 0) << Shown(result.err);
        ExpectPrintable(result, "update --dry-run");
    }

    // watch tells of the DACs present at its start before anything else.
    CtlProcess watch({"watch"});
    ASSERT_TRUE(watch.ReadUntil([](const std::string& out)
                                { return CtlFixture::Contains(out, "  present  "); }))
        << Shown(watch.Err());
    Sim({"unplug", "--serial", "S-" + kHostile[0].text});
    ASSERT_TRUE(watch.ReadUntil([](const std::string& out)
                                { return CtlFixture::Contains(out, "  unplugged  "); }))
        << Shown(watch.Err());
    ASSERT_TRUE(watch.Signal(SIGINT));
    result = watch.Wait();
    EXPECT_EQ(result.exitCode, 0) << Shown(result.err);
    ExpectPrintable(result, "watch");
    const std::vector<std::string> lines = Lines(result.out);
    std::set<std::string> told;
    for (const std::string& line : lines)
        told.insert(line.substr(line.find("  ")));
    EXPECT_EQ(lines.size(), std::size(kHostile) + 1) << Shown(result.out);
    EXPECT_EQ(told.size(), lines.size()) << Shown(result.out);
}
