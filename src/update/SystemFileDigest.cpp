#include "update/SystemFileDigest.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Closes the descriptor when it goes.
struct DigestFd
{
    explicit DigestFd(int value) : fd(value) {}
    ~DigestFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    DigestFd(const DigestFd&) = delete;
    DigestFd& operator=(const DigestFd&) = delete;
    const int fd;
};
} // namespace

std::optional<std::string> SystemFileDigest::Sha256(const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    if (path.empty())
        return std::nullopt;
    // The type is taken from the opened descriptor, not the name: what is read is what was
    // looked at.
    const DigestFd opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info
    {
    };
    if (opened.fd < 0 || ::fstat(opened.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxBytes)
        return std::nullopt;

    // One byte more than its size tells a file that grew while it was read: no digest of
    // bytes that were never there together.
    const auto size = static_cast<std::size_t>(info.st_size);
    juce::MemoryBlock bytes(size + 1);
    std::size_t done = 0;
    while (done < bytes.getSize())
    {
        const ssize_t got =
            ::read(opened.fd, static_cast<char*>(bytes.getData()) + done, bytes.getSize() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (done > size)
        return std::nullopt;
    return juce::SHA256(bytes.getData(), done).toHexString().toStdString();
}
