/*
 * Accepts $XDG_RUNTIME_DIR only as an absolute path to a folder that no other user can rearrange.
 */
#include "platform/UserRuntimeFolder.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

bool IsSafeUserFolder(const std::string& path)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a link to a folder fails S_ISDIR.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A folder that group or others may write passes only when sticky: mode 1777 passes, 0777
    // fails.
    return !othersWrite || (info.st_mode & S_ISVTX) != 0;
}

std::optional<std::string> UserRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/' || !IsSafeUserFolder(runtime))
        return std::nullopt;
    return std::string(runtime);
}

} // namespace platform
