#include "ipc/ServiceEndpoint.h"

#include "platform/UserRuntimeFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ipc
{

namespace
{
constexpr const char* kSocketName = "vuxa-dac-sim.sock";

bool CheckPrivateFolder(const std::string& folder, std::string& error)
{
    struct stat info
    {
    };
    if (::lstat(folder.c_str(), &info) != 0)
    {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode))
    {
        error = folder + " is not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid())
    {
        error = folder + " belongs to another user";
        return false;
    }
    if ((info.st_mode & 07777) != S_IRWXU)
    {
        error = folder + " is open to other users (its mode must be 0700)";
        return false;
    }
    return true;
}
} // namespace

ServiceEndpoint::ServiceEndpoint(std::string socketPath) : m_socketPath(std::move(socketPath))
{
}

ServiceEndpoint ServiceEndpoint::ForCurrentUser()
{
    if (const auto runtime = platform::UserRuntimeFolder())
        return ServiceEndpoint(*runtime + "/vuxa-dac-sim/" + kSocketName);
    return ServiceEndpoint("/tmp/vuxa-dac-sim-" + std::to_string(::geteuid()) + "/" + kSocketName);
}

std::string ServiceEndpoint::Folder() const
{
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

bool ServiceEndpoint::PrepareFolder(std::string& error) const
{
    const std::string folder = Folder();
    if (::mkdir(folder.c_str(), S_IRWXU) == 0)
    {
        // Made here: the umask may have taken bits the owner needs.
        if (::chmod(folder.c_str(), S_IRWXU) != 0)
        {
            error = "cannot set the mode of " + folder + ": " + std::strerror(errno);
            return false;
        }
    }
    else if (errno != EEXIST)
    {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    // A folder that was there already may be shared on purpose: it is used as it is or not
    // at all, never changed.
    return CheckPrivateFolder(folder, error);
}

bool ServiceEndpoint::CheckFolder(std::string& error) const
{
    return CheckPrivateFolder(Folder(), error);
}

} // namespace ipc
