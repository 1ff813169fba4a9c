/*
 * Builds folder paths under "/Users/<login name>" or the system-wide "/Library/Application
 * Support", optionally creating every folder along them, and finds free numbered file names. The
 * login name comes from the account database, and appendNames adds the optional folder and
 * subfolder before any folders are made.
 */
#include "support/CZRBPath.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace
{
const char* const usersStart = "/Users/";
const char* const applicationSupport = "/Library/Application Support";
const char* const music = "/Music";
const juce::juce_wchar separator = '/';

// The login name of the process's user from the account database; empty when it has none.
juce::String GetUserName()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion; the buffer then starts at 1024 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024u);

    for (;;)
    {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer is too small, so it doubles (1024, 2048, ...) while below 1 MiB;
        // an ERANGE at 1 MiB falls through as an error and gives an empty name.
        if (error == ERANGE && buffer.size() < (1u << 20))
        {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A user id with no entry gives error 0 with found left null.
        if (error != 0 || found == nullptr || found->pw_name == nullptr)
            return {};
        return juce::String::fromUTF8(found->pw_name);
    }
}

juce::String appendNames(juce::String path, const juce::String& folder,
                         const juce::String& subfolder, bool create)
{
    if (folder.isNotEmpty())
        path << separator << folder;
    if (subfolder.isNotEmpty())
        path << separator << subfolder;
    if (create)
        CZRBPath::MakeDirectoryRecursively(path);
    return path;
}

bool somethingExistsAt(const juce::String& path)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a dangling symbolic link still counts as taken.
    return ::lstat(path.toRawUTF8(), &info) == 0;
}
} // namespace

juce::String CZRBPath::GetApplicationDataPath(bool perUser, bool create, juce::String folder,
                                              juce::String subfolder)
{
    juce::String path;
    if (perUser)
        path << usersStart << GetUserName();
    path << applicationSupport;
    return appendNames(path, folder, subfolder, create);
}

juce::String CZRBPath::GetMusicFolderPath(bool create, juce::String folder, juce::String subfolder)
{
    juce::String path;
    path << usersStart << GetUserName() << music;
    return appendNames(path, folder, subfolder, create);
}

void CZRBPath::MakeDirectoryRecursively(const juce::String& path)
{
    const std::string bytes(path.toStdString());
    // For "/a/b/c" the slashes at 2 and 4 make "/a" then "/a/b", and the whole path follows;
    // starting at 1 skips the root's empty prefix.
    for (size_t i = 1; i < bytes.size(); ++i)
        if (bytes[i] == '/')
            ::mkdir(bytes.substr(0, i).c_str(), 0755);
    if (!bytes.empty())
        ::mkdir(bytes.c_str(), 0755);
}

juce::String CZRBPath::GetUniqueNameByNumbering(const juce::String& folder,
                                                const juce::String& baseName,
                                                const juce::String& extension, int firstNumber)
{
    // Counted in 64 bits so a search that starts near the top of int cannot overflow.
    for (juce::int64 number = firstNumber;; ++number)
    {
        // The number is not padded: base "Take", extension ".wav", first 1, with Take1.wav
        // present, gives "Take2.wav".
        const auto candidate = baseName + juce::String(number) + extension;
        if (!somethingExistsAt(folder + juce::String::charToString(separator) + candidate))
            return candidate;
    }
}
