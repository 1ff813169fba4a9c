#include "helpers/TempFolder.h"
#include "sim/SimKernel.h"
#include "simservice/SimControl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using P = sim::SimControlProtocol;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

P::Reply Transcript(sim::SimControl& control, const std::string& path)
{
    P::Request request;
    request.op = P::OpTranscript;
    request.text = path;
    return control.Handle(request);
}
} // namespace

// The service writes as its user wherever a transcript request points: only a new file in a
// folder that user owns is taken. An existing file is neither truncated nor appended to, a
// link is not followed, and no other user's folder is written into.
TEST(SimTranscript, OnlyANewFileInAFolderOfTheServicesUserIsWritten)
{
    const TempFolder temp("vuxa-transcript-test");
    ASSERT_TRUE(temp.IsValid());
    const std::string root = temp.Path();
    const std::string kept = root + "/kept.txt";
    WriteText(kept, "keep me\n");
    ASSERT_EQ(::symlink(kept.c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);
    // A folder of another user: made so when this runs as root, else the root folder.
    std::string foreign = "/";
    if (::geteuid() == 0)
    {
        foreign = root + "/foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        foreign += "/";
    }

    auto kernel = std::make_shared<sim::SimKernel>();
    sim::SimControl control(kernel);
    const char* const refused[] = {"kept.txt", "link", "dangling", "", "missing/calls.jsonl", "."};
    for (const std::string name : refused)
    {
        SCOPED_TRACE(name);
        const P::Reply reply = Transcript(control, root + "/" + name);
        EXPECT_FALSE(reply.ok) << reply.message;
        EXPECT_FALSE(reply.message.empty());
    }
    for (const std::string& path : {std::string("calls.jsonl"), foreign + "vuxa-transcript-test"})
    {
        SCOPED_TRACE(path);
        const bool existed = Exists(path);
        EXPECT_FALSE(Transcript(control, path).ok);
        EXPECT_EQ(Exists(path), existed);
    }
    EXPECT_EQ(ReadText(kept), "keep me\n");
    EXPECT_FALSE(Exists(root + "/nowhere"));

    // A new file is made, private to the user.
    const std::string fresh = root + "/calls.jsonl";
    const P::Reply reply = Transcript(control, fresh);
    ASSERT_TRUE(reply.ok) << reply.message;
    struct stat info
    {
    };
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(Transcript(control, "").ok);
    EXPECT_EQ(ReadText(kept), "keep me\n");
    // A transcript of the same file again is refused: it exists now.
    EXPECT_FALSE(Transcript(control, fresh).ok);
}

// A line is JSON a parser reads back to the very values: a serial of UTF-8 text stays the same
// characters, quotes and control characters are escaped, and bytes that are not UTF-8 cannot
// break the line.
TEST(SimTranscript, LinesReadBackAsTheCallsThatWereMade)
{
    struct Case
    {
        std::string serial;
        std::string expected;
    };
    const Case cases[] = {
        {"ZP33-000001", "ZP33-000001"},
        {"ZP33-\xc3\x9c\xc3\xa9-\xe2\x82\xac", "ZP33-\xc3\x9c\xc3\xa9-\xe2\x82\xac"},
        {"a\"b\\c\n\x01", "a\"b\\c\n\x01"},
        {"bad-\xff-byte", "bad-\xef\xbf\xbd-byte"}, // U+FFFD in place of the stray byte
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.expected);
        sim::CallRecord record;
        record.timeMicros = 12345678901234ull;
        record.serial = test.serial;
        record.selector = 29;
        record.messageType = 402;
        record.bodyByte0 = 126;
        record.status = static_cast<platform::Status>(0xE00002C5u);
        const std::string line = sim::SimTranscript::ToJson(record);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << line;
        EXPECT_EQ(json["serial"], test.expected);
        EXPECT_EQ(json["t_us"], 12345678901234ull);
        EXPECT_EQ(json["selector"], 29);
        EXPECT_EQ(json["type"], 402);
        EXPECT_EQ(json["byte"], 126);
        EXPECT_EQ(json["status"], 0xE00002C5u);
        EXPECT_TRUE(json["reply"].is_null());
    }
}
