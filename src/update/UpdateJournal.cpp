#include "update/UpdateJournal.h"

#include "platform/Expected.h"
#include "platform/FileDescriptor.h"
#include "platform/RetryOnSignal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Attempts at appending while another program rotates the file under us; each lost race
// means another line went in, so a handful is plenty.
constexpr int kAppendAttempts = 16;
// A file this much larger than a rotation is read from its end only.
constexpr std::size_t kReadLimit = 4 * UpdateJournal::kRotateBytes;

std::string ErrorText(const std::string& path, int error)
{
    return "cannot write the update journal " + path + ": " + std::strerror(error);
}

bool Lock(int fd, int operation)
{
    return platform::RetryOnSignal([&] { return ::flock(fd, operation); }) == 0;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder and the ones above it that are missing, private to the user.
bool MakeFolders(const std::string& folder)
{
    struct stat info
    {
    };
    if (::stat(folder.c_str(), &info) == 0)
    {
        errno = S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
        return S_ISDIR(info.st_mode);
    }
    if (errno != ENOENT)
        return false;
    const std::string parent = FolderOf(folder);
    if (parent != folder && !MakeFolders(parent))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// A new name in a folder lasts a power loss only once the folder itself is on disk.
void SyncFolder(const std::string& folder)
{
    const platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.IsValid())
        ::fsync(fd.Get());
}

bool WriteAll(int fd, const std::string& text)
{
    // One write() puts the whole line in; it is repeated only when a signal cut it short
    // before anything was written.
    const ssize_t written =
        platform::RetryOnSignal([&] { return ::write(fd, text.data(), text.size()); });
    if (written == static_cast<ssize_t>(text.size()))
        return true;
    if (written >= 0)
        errno = ENOSPC;
    return false;
}

// The journal file opened and locked for writing, with its size once locked.
struct LockedFile
{
    platform::FileDescriptor fd;
    std::size_t size = 0;
};

// Opens the file at path and locks it exclusively. Nothing (and no error) when another
// program rotated it while this one waited for the lock: the open file is then the older
// one, and the caller opens again. An open that finds no file fails with kind NotFound.
platform::Expected<std::optional<LockedFile>> OpenLocked(const std::string& path, int flags)
{
    const auto failed = [&path](int error)
    {
        const bool missing = error == ENOENT || error == ENOTDIR;
        return platform::Error{missing ? platform::Error::Kind::NotFound
                                       : platform::Error::FromErrno(error).kind,
                               ErrorText(path, error)};
    };
    platform::FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.IsValid())
        return failed(errno);
    if (!Lock(fd.Get(), LOCK_EX))
        return failed(errno);
    struct stat opened
    {
    };
    struct stat named
    {
    };
    if (::fstat(fd.Get(), &opened) != 0)
        return failed(errno);
    if (!S_ISREG(opened.st_mode))
        return platform::Error{platform::Error::Kind::Invalid, ErrorText(path, EINVAL)};
    if (::stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev)
        return std::optional<LockedFile>();
    return std::optional<LockedFile>(
        LockedFile{std::move(fd), static_cast<std::size_t>(opened.st_size)});
}

// Appends whole lines to the locked file and puts them on disk; the error text, or nothing.
// A line cut off by a crash before has no line end: the text then starts on a line of its
// own (the file is open for reading too, to look at its last byte). Whatever part of a
// failed write went in comes out again: no half line stays behind.
std::string AppendLines(const LockedFile& file, std::string text, const std::string& path)
{
    char last = '\n';
    if (file.size > 0 && ::pread(file.fd.Get(), &last, 1, static_cast<off_t>(file.size - 1)) == 1 &&
        last != '\n')
        text.insert(text.begin(), '\n');
    if (!WriteAll(file.fd.Get(), text))
    {
        const int error = errno;
        [[maybe_unused]] const int undone =
            ::ftruncate(file.fd.Get(), static_cast<off_t>(file.size));
        return ErrorText(path, error);
    }
    if (::fdatasync(file.fd.Get()) != 0)
        return ErrorText(path, errno);
    return {};
}

void ReadLocked(int fd, UpdateJournal::Contents& contents);

// Adds the lines of one file to the contents; a missing file adds nothing.
void ReadFile(const std::string& path, UpdateJournal::Contents& contents)
{
    const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsValid())
    {
        if (errno != ENOENT && errno != ENOTDIR)
            contents.error = "cannot read the update journal " + path + ": " + std::strerror(errno);
        return;
    }
    contents.exists = true;
    struct stat info
    {
    };
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        contents.error = "cannot read the update journal " + path + ": not a file";
        return;
    }
    if (!Lock(fd.Get(), LOCK_SH))
    {
        contents.error = "cannot read the update journal " + path + ": " + std::strerror(errno);
        return;
    }
    ReadLocked(fd.Get(), contents);
}

// Adds the lines of a file open and locked by the caller.
void ReadLocked(int fd, UpdateJournal::Contents& contents)
{
    struct stat info
    {
    };
    // Its size now, under the lock: no line is half written.
    if (::fstat(fd, &info) != 0)
        return;
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t start = size > kReadLimit ? size - kReadLimit : 0;
    std::string text(size - start, '\0');
    std::size_t got = 0;
    while (got < text.size())
    {
        const ssize_t read = platform::RetryOnSignal(
            [&] {
                return ::pread(fd, text.data() + got, text.size() - got,
                               static_cast<off_t>(start + got));
            });
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    text.resize(got);

    std::size_t at = 0;
    if (start > 0)
    {
        // The first line of the part read began before it.
        at = text.find('\n');
        at = at == std::string::npos ? text.size() : at + 1;
        ++contents.dropped;
    }
    while (at < text.size())
    {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::size_t length = end - at;
        if (length > UpdateJournal::kMaxLineBytes)
            ++contents.dropped;
        else if (length > 0)
            contents.lines.emplace_back(text, at, length);
        at = end + 1;
    }
}
} // namespace

UpdateJournal::UpdateJournal(std::string path) : m_path(std::move(path))
{
}

UpdateJournal UpdateJournal::ForCurrentUser()
{
    return UpdateJournal(DefaultPath());
}

std::string UpdateJournal::DefaultPath()
{
    const auto trimmed = [](std::string folder)
    {
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        return folder;
    };
    std::string state;
    // The base folder specification: a relative path is to be ignored.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/')
        state = trimmed(xdg);
    else
    {
        std::string home;
        if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/')
            home = variable;
        else if (const passwd* entry = ::getpwuid(::geteuid());
                 entry != nullptr && entry->pw_dir != nullptr)
            home = entry->pw_dir;
        state = trimmed(home) + "/.local/state";
    }
    return state + "/" + kFolderName + "/" + kFileName;
}

std::string UpdateJournal::Append(const std::string& line) const
{
    if (line.find('\n') != std::string::npos || line.size() > kMaxLineBytes)
        return ErrorText(m_path, EINVAL);
    const std::string folder = FolderOf(m_path);
    if (!MakeFolders(folder))
        return ErrorText(m_path, errno != 0 ? errno : ENOTDIR);

    for (int attempt = 0; attempt < kAppendAttempts; ++attempt)
    {
        auto locked = OpenLocked(m_path, O_RDWR | O_APPEND | O_CREAT);
        if (!locked)
            return locked.error().text;
        if (!locked->has_value())
            continue; // rotated while this waited for the lock: the line belongs in the new one
        const LockedFile& file = **locked;

        if (file.size > 0 && file.size + line.size() + 2 > kRotateBytes)
        {
            if (::rename(m_path.c_str(), OlderPath().c_str()) != 0)
                return ErrorText(m_path, errno);
            SyncFolder(folder);
            continue;
        }
        if (std::string error = AppendLines(file, line + "\n", m_path); !error.empty())
            return error;
        if (file.size == 0)
            SyncFolder(folder);
        return {};
    }
    return ErrorText(m_path, EBUSY);
}

UpdateJournal::Contents UpdateJournal::Read() const
{
    Contents contents;
    ReadFile(OlderPath(), contents);
    const std::string olderError = contents.error;
    ReadFile(m_path, contents);
    if (contents.error.empty())
        contents.error = olderError;
    return contents;
}

std::string UpdateJournal::Transact(const Decide& decide) const
{
    for (int attempt = 0; attempt < kAppendAttempts; ++attempt)
    {
        // Nothing to decide on without a journal: none is made.
        auto locked = OpenLocked(m_path, O_RDWR | O_APPEND);
        if (!locked)
            return locked.error().kind == platform::Error::Kind::NotFound ? std::string()
                                                                          : locked.error().text;
        if (!locked->has_value())
            continue; // rotated while this waited for the lock
        const LockedFile& file = **locked;

        // Rotation happens only under the lock held here, so the older file stays as it is.
        Contents contents;
        ReadFile(OlderPath(), contents);
        contents.exists = true;
        ReadLocked(file.fd.Get(), contents);
        if (!contents.error.empty())
            return contents.error;
        std::string text;
        for (const std::string& line : decide(contents))
        {
            if (line.find('\n') != std::string::npos || line.size() > kMaxLineBytes)
                return ErrorText(m_path, EINVAL);
            text += line + "\n";
        }
        if (text.empty())
            return {};
        // The file is not rotated here (that needs a new file and its lock while this one is
        // held); the next Append rotates it.
        return AppendLines(file, std::move(text), m_path);
    }
    return ErrorText(m_path, EBUSY);
}
