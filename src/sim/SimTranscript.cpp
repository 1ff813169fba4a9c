#include "sim/SimTranscript.h"

#include "platform/FileDescriptor.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim
{

namespace
{
using Json = nlohmann::ordered_json;

template <class T> Json OptionalNumber(const std::optional<T>& value)
{
    return value ? Json(static_cast<std::uint64_t>(*value)) : Json();
}
} // namespace

SimTranscript::~SimTranscript()
{
    Close();
}

// The service writes as its user wherever a request points, so it takes only a new file in a
// folder that user owns: an existing file (the user's own, or one a link leads to) is never
// truncated, and nothing is written into another user's folder. The folder is opened once and
// the file made inside that very folder, so a folder swapped after the check is not written.
platform::Expected<void> SimTranscript::Open(const std::string& path)
{
    using platform::Error;
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (path.empty() || path[0] != '/')
        return platform::Fail(Error::Kind::Invalid,
                              "the transcript needs an absolute path, not '" + path + "'");
    if (name.empty() || name == "." || name == "..")
        return platform::Fail(Error::Kind::Invalid, "the transcript needs a file name: " + path);
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string cannotWrite = "cannot write " + path;
    const platform::FileDescriptor folderFd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.IsValid())
    {
        const int folderError = errno;
        return Error::FromErrno(folderError, cannotWrite);
    }
    struct stat info
    {
    };
    if (::fstat(folderFd.Get(), &info) != 0 || info.st_uid != ::geteuid())
        return platform::Fail(Error::Kind::Denied, cannotWrite + ": " + folder +
                                                       " is not the service user's own folder");
    platform::FileDescriptor fd(::openat(
        folderFd.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.IsValid())
    {
        const int openError = errno;
        if (openError == EEXIST)
            return platform::Fail(Error::Kind::Denied,
                                  cannotWrite +
                                      ": it exists already (the transcript goes to a new file)");
        return Error::FromErrno(openError, cannotWrite);
    }
    std::FILE* file = ::fdopen(fd.Get(), "w");
    if (file == nullptr)
    {
        const int fdopenError = errno;
        return Error::FromErrno(fdopenError, cannotWrite);
    }
    fd.Release(); // the stream owns it now
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = file;
    return {};
}

void SimTranscript::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}

bool SimTranscript::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr;
}

std::string SimTranscript::ToJson(const CallRecord& record)
{
    Json line;
    line["t_us"] = record.timeMicros;
    line["serial"] = record.serial;
    line["selector"] = record.selector;
    line["type"] = OptionalNumber(record.messageType);
    line["byte"] = OptionalNumber(record.bodyByte0);
    line["status"] = static_cast<std::uint32_t>(record.status);
    line["reply"] = OptionalNumber(record.replyByte0);
    // A serial is text from the device: bytes that are not UTF-8 are written as U+FFFD
    // rather than making the line fail.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void SimTranscript::Write(const CallRecord& record)
{
    const std::string line = ToJson(record) + "\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file == nullptr)
        return;
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

} // namespace sim
