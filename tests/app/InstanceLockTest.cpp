#include "app/InstanceLock.h"
#include "helpers/ScopedRuntimeDir.h"
#include "helpers/TempFolder.h"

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
    void SetUp() override { ASSERT_TRUE(m_root.IsValid()); }

    std::string Path(const char* name) const
    {
        return m_root.getFile().getChildFile(name).getFullPathName().toStdString();
    }

    static unsigned Mode(const std::string& path)
    {
        struct stat info
        {
        };
        return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFu;
    }

    const TempFolder m_root{"vuxa-instance-lock"};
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
    const std::string folder = [this]
    {
        const ScopedRuntimeDir runtime(m_root.Path());
        return InstanceLock::FolderForCurrentUser();
    }();

    EXPECT_EQ(folder, Path("vuxa-zp33-updater"));
}

// A runtime folder that other users may write into (and that is not sticky) is passed over
// for the fallback, as one that is not a folder: another user could move the lock's folder
// away and start a second copy, or keep the first from ever starting.
TEST_F(InstanceLockTest, ARuntimeFolderOthersMayWriteIntoIsPassedOver)
{
    const std::string fallback = "/tmp/vuxa-zp33-updater-" + std::to_string(::geteuid());
    for (const mode_t mode : {0777, 0770, 0702})
    {
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        ASSERT_EQ(::chmod(m_root.Path().c_str(), mode), 0);
        const std::string folder = [this]
        {
            const ScopedRuntimeDir runtime(m_root.Path());
            return InstanceLock::FolderForCurrentUser();
        }();
        ASSERT_EQ(::chmod(m_root.Path().c_str(), 0700), 0);
        EXPECT_EQ(folder, fallback);
    }
}
