/*
 * Enforces the one-copy rule for the user. It picks a folder in the user's runtime folder, or
 * under /tmp, makes sure it is a private directory owned by the effective user, opens the lock
 * file without following links, and takes a non-blocking exclusive flock. The descriptor stays in
 * m_lock, so the lock is held while the object lives. A second Acquire on a held lock reports
 * Acquired again.
 */
#include "app/InstanceLock.h"

#include "platform/UserRuntimeFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* FolderName = "vuxa-zp33-updater";

// Creates the folder when missing; true when it is a real folder (not a link) of this user's
// and open to nobody else (a wider mode is narrowed).
bool MakePrivateFolder(const std::string& folder)
{
    // An existing path is accepted here; the lstat check below decides whether it is usable.
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link fails the directory test.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // Only the permission bits are compared; for example 0755 is narrowed to 0700, and a failed
    // chmod counts as unusable.
    return (info.st_mode & 07777) == S_IRWXU || ::chmod(folder.c_str(), S_IRWXU) == 0;
}
} // namespace

std::string InstanceLock::FolderForCurrentUser()
{
    if (const auto runtime = platform::UserRuntimeFolder())
        return *runtime + "/" + FolderName;
    // For example, euid 1000 gives "/tmp/vuxa-zp33-updater-1000".
    return "/tmp/" + std::string(FolderName) + "-" + std::to_string(::geteuid());
}

InstanceLock::InstanceLock(std::string folder) : m_folder(std::move(folder))
{
}

std::string InstanceLock::LockPath() const
{
    return m_folder + "/" + FileName;
}

InstanceLock::Result InstanceLock::Acquire()
{
    if (m_lock.IsValid())
        return Result::Acquired;
    if (!MakePrivateFolder(m_folder))
        return Result::Unavailable;

    // O_CLOEXEC keeps child processes from inheriting the lock descriptor.
    platform::FileDescriptor fd(
        ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.IsValid())
        return Result::Unavailable;
    // EWOULDBLOCK means another copy holds the lock; any other error means the rule cannot be
    // kept.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Result::HeldElsewhere : Result::Unavailable;
    m_lock = std::move(fd);
    return Result::Acquired;
}
