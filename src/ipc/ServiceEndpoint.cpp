/*
 * Locates the service's socket and guards its folder. ForCurrentUser builds the per-user path and
 * Folder derives the folder from it. Both sides check that folder through CheckPrivateFolder
 * before using it: the server after creating it when missing, the client before each connect. A
 * failed check gives an Error instead of going on.
 */
#include "ipc/ServiceEndpoint.h"

#include "platform/UserRuntimeFolder.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace ipc
{

namespace
{
constexpr const char* kSocketName = "vuxa-dac-sim.sock";

platform::Expected<void> CheckPrivateFolder(const std::string& folder)
{
    using platform::Error;
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR
    // test below.
    if (::lstat(folder.c_str(), &info) != 0)
    {
        const int error = errno;
        return Error::FromErrno(error, folder);
    }
    if (!S_ISDIR(info.st_mode))
        return platform::Fail(Error::Kind::Invalid, folder + " is not a folder");
    if (info.st_uid != ::geteuid())
        return platform::Fail(Error::Kind::Denied, folder + " belongs to another user");
    // Exactly 0700 is required: 0750 is refused, and so are 0500 and any set setuid, setgid or
    // sticky bit.
    if ((info.st_mode & 07777) != S_IRWXU)
        return platform::Fail(Error::Kind::Denied,
                              folder + " is open to other users (its mode must be 0700)");
    return {};
}
} // namespace

ServiceEndpoint::ServiceEndpoint(std::string socketPath) : m_socketPath(std::move(socketPath))
{
}

ServiceEndpoint ServiceEndpoint::ForCurrentUser()
{
    if (const auto runtime = platform::UserRuntimeFolder())
        return ServiceEndpoint(*runtime + "/vuxa-dac-sim/" + kSocketName);
    // Without a runtime folder, the user's effective uid in the folder name keeps users apart
    // under the shared /tmp.
    return ServiceEndpoint("/tmp/vuxa-dac-sim-" + std::to_string(::geteuid()) + "/" + kSocketName);
}

std::string ServiceEndpoint::Folder() const
{
    // For example, "/a/b/c.sock" gives "/a/b", "/c.sock" gives "/", and "c.sock" with no slash
    // gives ".".
    const std::size_t slash = m_socketPath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return m_socketPath.substr(0, slash);
}

std::string ServiceEndpoint::LockPath() const
{
    return m_socketPath + ".lock";
}

platform::Expected<void> ServiceEndpoint::PrepareFolder() const
{
    const std::string folder = Folder();
    // Only the last level is made; a missing parent fails here with mkdir's own error.
    if (::mkdir(folder.c_str(), S_IRWXU) == 0)
    {
        // Made here: the umask may have taken bits the owner needs.
        if (::chmod(folder.c_str(), S_IRWXU) != 0)
        {
            const int error = errno;
            return platform::Error::FromErrno(error, "cannot set the mode of " + folder);
        }
    }
    else if (const int error = errno; error != EEXIST)
    {
        return platform::Error::FromErrno(error, "cannot create " + folder);
    }
    // A folder that was there already may be shared on purpose: it is used as it is or not
    // at all, never changed.
    return CheckPrivateFolder(folder);
}

platform::Expected<void> ServiceEndpoint::CheckFolder() const
{
    return CheckPrivateFolder(Folder());
}

} // namespace ipc
