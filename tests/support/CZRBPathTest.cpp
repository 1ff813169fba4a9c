/*
 * Checks the path helpers and the log writer against temporary folders. It covers the support and
 * music path strings built from the login name, recursive folder creation and the modes it leaves
 * under a fixed umask, numbered unique file names, and log writes that append byte for byte. Each
 * test makes its own TempFolder, so no test sees another's files.
 */
#include "support/CZRBPath.h"
#include "helpers/TempFolder.h"
#include "support/CZRBLog.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Reads the real user's passwd entry and gives an empty name when there is none, so the expected
// paths then start with "/Users/" alone.
juce::String loginName()
{
    const auto* entry = ::getpwuid(::getuid());
    return entry != nullptr ? juce::String::fromUTF8(entry->pw_name) : juce::String();
}

// Masks to the permission bits so a folder compares to 0755 without its file-type bits; a failed
// stat shows as a test failure.
mode_t modeOf(const juce::File& folder)
{
    struct stat info
    {
    };
    EXPECT_EQ(::stat(folder.getFullPathName().toRawUTF8(), &info), 0);
    return info.st_mode & 0777;
}
} // namespace

TEST(CZRBPath, BuildsTheSupportAndMusicPathForms)
{
    const auto user = "/Users/" + loginName();
    struct Row
    {
        bool perUser;
        const char* folder;
        const char* subfolder;
        juce::String expected;
    };
    // An empty folder or subfolder adds no path part: the third row gives "/Library/Application
    // Support/Data" with no doubled slash. A perUser row starts under the user's home instead of
    // the root "/Library".
    const Row rows[] = {
        {true, "App", "Data", user + "/Library/Application Support/App/Data"},
        {false, "", "", "/Library/Application Support"},
        {false, "", "Data", "/Library/Application Support/Data"},
        {false, "App", "", "/Library/Application Support/App"},
        {true, "", "", user + "/Library/Application Support"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CZRBPath::GetApplicationDataPath(row.perUser, false, row.folder, row.subfolder),
                  row.expected);

    // Music paths here are always under the user's home, and empty parts are dropped the same way.
    EXPECT_EQ(CZRBPath::GetMusicFolderPath(false, "App", "Data"), user + "/Music/App/Data");
    EXPECT_EQ(CZRBPath::GetMusicFolderPath(false, "", "Data"), user + "/Music/Data");
    EXPECT_EQ(CZRBPath::GetMusicFolderPath(false, "", ""), user + "/Music");
}

TEST(CZRBPath, MakeDirectoryRecursivelyCreatesEveryLevel)
{
    TempFolder temp;
    const auto root = temp.getFile();
    // A fixed umask of 022 makes 0755 the expected mode of every level whatever the runner's own
    // umask is.
    const auto saved = ::umask(022);

    // Each level is made with a single-level mkdir, so the deepest exists only if the
    // outer ones were made before it.
    CZRBPath::MakeDirectoryRecursively(root.getFullPathName() + "/a/b/c");
    for (const auto* level : {"a", "a/b", "a/b/c"})
    {
        const auto folder = root.getChildFile(level);
        EXPECT_TRUE(folder.isDirectory()) << level;
        EXPECT_EQ(modeOf(folder), 0755u) << level;
    }

    // A trailing slash still makes both levels.
    CZRBPath::MakeDirectoryRecursively(root.getFullPathName() + "/x/y/");
    EXPECT_TRUE(root.getChildFile("x/y").isDirectory());

    // Existing levels and a level blocked by a file are passed over without harm.
    ASSERT_TRUE(root.getChildFile("file").create().wasOk());
    // "d" is added below levels that already exist. "sub" cannot be made because "file" is a
    // regular file, and the call has to leave that file as it was.
    CZRBPath::MakeDirectoryRecursively(root.getFullPathName() + "/a/b/c/d");
    CZRBPath::MakeDirectoryRecursively(root.getFullPathName() + "/file/sub");
    EXPECT_TRUE(root.getChildFile("a/b/c/d").isDirectory());
    EXPECT_TRUE(root.getChildFile("file").existsAsFile());
    ::umask(saved);
}

TEST(CZRBPath, GetUniqueNameByNumberingSkipsTakenNames)
{
    TempFolder temp;
    const auto folder = temp.getFile().getFullPathName();
    ASSERT_TRUE(temp.getFile().getChildFile("Take1.wav").create().wasOk());
    ASSERT_TRUE(temp.getFile().getChildFile("Take2.wav").createDirectory().wasOk());
    ASSERT_TRUE(temp.getFile().getChildFile("Take-1").create().wasOk());

    // A file ("Take1.wav") and a folder ("Take2.wav") both count as taken, so numbering from 1
    // gives 3. Numbering from 5 gives 5 at once. From -1 with no extension, "Take-1" is taken, so
    // the result is "Take0".
    EXPECT_EQ(CZRBPath::GetUniqueNameByNumbering(folder, "Take", ".wav", 1), "Take3.wav");
    EXPECT_EQ(CZRBPath::GetUniqueNameByNumbering(folder, "Take", ".wav", 5), "Take5.wav");
    EXPECT_EQ(CZRBPath::GetUniqueNameByNumbering(folder, "Take", "", -1), "Take0");
    EXPECT_EQ(CZRBPath::GetUniqueNameByNumbering(folder, "Other", ".wav", 1), "Other1.wav");
}

TEST(CZRBLog, WritesAppendExactlyAndCreateTheFile)
{
    TempFolder temp;
    const auto file = temp.getFile().getChildFile("logs/nested/app.log");
    CZRBLog log;
    // A write made before any path is set goes nowhere and leaves no file behind.
    log.Write("ignored while no path is set");

    // The path's folders "logs/nested" do not exist yet; the first write has to make them along
    // with the file.
    log.SetPath(file.getFullPathName());
    log.Write("ab");
    ASSERT_TRUE(file.existsAsFile());
    log.Write("cd");
    EXPECT_EQ(file.loadFileAsString(), "abcd");

    log.Write("line\n");
    log.Write(juce::String::fromUTF8("\xc3\xa9"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    EXPECT_EQ(bytes.toString(), juce::String::fromUTF8("abcdline\n\xc3\xa9"));
    // 11 bytes is "abcd" (4), "line\n" (5) and the two bytes of the last write, which leaves no
    // room for extra bytes.
    EXPECT_EQ(bytes.getSize(), 11u); // no byte-order mark, no "\r"
}
