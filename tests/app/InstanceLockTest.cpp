#include "app/InstanceLock.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A private scratch folder standing in for the user's runtime folder.
class InstanceLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("vuxa-instance-lock", "");
        ASSERT_TRUE(m_root.createDirectory().wasOk());
        ASSERT_EQ(::chmod(m_root.getFullPathName().toRawUTF8(), 0700), 0);
    }
    void TearDown() override { m_root.deleteRecursively(); }

    std::string Path(const char* name) const
    {
        return m_root.getChildFile(name).getFullPathName().toStdString();
    }

    static unsigned Mode(const std::string& path)
    {
        struct stat info
        {
        };
        return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFu;
    }

    juce::File m_root;
};
} // namespace

// One copy per user: the second lock on the same folder finds the first, and gets it once
// the first is gone. The folder is made private to the user.
TEST_F(InstanceLockTest, SecondCopyFindsTheFirstUntilItEnds)
{
    const std::string folder = Path("updater");
    auto first = std::make_unique<InstanceLock>(folder);
    ASSERT_EQ(first->Acquire(), InstanceLock::Result::Acquired);
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(first->LockPath()), 0600u);

    InstanceLock second(folder);
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::HeldElsewhere);
    first.reset();
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::Acquired);
}

// A folder open to others is narrowed to the user; a link in place of the folder, or a lock
// file that is a link, is not followed.
TEST_F(InstanceLockTest, FolderIsPrivateAndLinksAreRefused)
{
    const std::string open = Path("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    InstanceLock narrowed(open);
    EXPECT_EQ(narrowed.Acquire(), InstanceLock::Result::Acquired);
    EXPECT_EQ(Mode(open), 0700u);

    const std::string elsewhere = Path("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const std::string linked = Path("linked");
    ASSERT_EQ(::symlink(elsewhere.c_str(), linked.c_str()), 0);
    EXPECT_EQ(InstanceLock(linked).Acquire(), InstanceLock::Result::Unavailable);

    const std::string withLinkedFile = Path("file-link");
    ASSERT_EQ(::mkdir(withLinkedFile.c_str(), 0700), 0);
    ASSERT_EQ(::symlink((elsewhere + "/target").c_str(),
                        (withLinkedFile + "/" + InstanceLock::FileName).c_str()),
              0);
    EXPECT_EQ(InstanceLock(withLinkedFile).Acquire(), InstanceLock::Result::Unavailable);
    EXPECT_FALSE(juce::File(elsewhere + "/target").exists());
}

// The lock lives in the user's own runtime folder, never in the shared temporary folder.
TEST_F(InstanceLockTest, FolderIsInTheUsersRuntimeFolder)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string previous = saved != nullptr ? saved : "";
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", m_root.getFullPathName().toRawUTF8(), 1), 0);
    const std::string folder = InstanceLock::FolderForCurrentUser();
    if (saved != nullptr)
        ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");

    EXPECT_EQ(folder, Path("vuxa-zp33-updater"));
}
