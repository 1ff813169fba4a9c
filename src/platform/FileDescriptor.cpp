#include "platform/FileDescriptor.h"

#include <unistd.h>

namespace platform
{

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int FileDescriptor::Release() noexcept
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileDescriptor::Reset(int fd) noexcept
{
    // Not retried on EINTR: on Linux the descriptor is gone either way, and a retry could
    // close one that another thread has opened meanwhile.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace platform
