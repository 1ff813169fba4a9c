#include "ipc/UnixSocket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ipc
{

namespace
{

bool MakeAddress(const std::string& path, sockaddr_un& address, std::string& error)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
    {
        error = "socket path is empty or too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string ErrorText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// A new stream socket with the address of the path filled in; invalid, with the error, when
// the path does not fit or the system gives no socket.
UnixSocket NewSocket(const std::string& path, sockaddr_un& address, std::string& error)
{
    if (!MakeAddress(path, address, error))
        return {};
    UnixSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid())
        error = ErrorText("socket");
    return socket;
}

bool PollFor(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    for (;;)
    {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true; // let the following read or accept report the error
    }
}

} // namespace

UnixSocket::~UnixSocket()
{
    Close();
}

UnixSocket::UnixSocket(UnixSocket&& other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

UnixSocket& UnixSocket::operator=(UnixSocket&& other) noexcept
{
    if (this != &other)
    {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

UnixSocket UnixSocket::Connect(const std::string& path, std::string& error, int timeoutMs)
{
    sockaddr_un address;
    UnixSocket socket = NewSocket(path, address, error);
    if (!socket.IsValid())
        return {};
    if (timeoutMs >= 0)
        socket.SetSendTimeout(timeoutMs); // a local connect waits as a send does
    while (::connect(socket.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
           0)
    {
        if (errno == EINTR)
            continue;
        const int code = errno;
        error = ErrorText(("connect " + path).c_str());
        errno = code;
        return {};
    }
    if (timeoutMs >= 0)
        socket.SetSendTimeout(0);
    return socket;
}

UnixSocket UnixSocket::Listen(const std::string& path, std::string& error)
{
    sockaddr_un address;
    UnixSocket socket = NewSocket(path, address, error);
    if (!socket.IsValid())
        return {};
    if (::bind(socket.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        error = ErrorText(("bind " + path).c_str());
        return {};
    }
    // The folder is private already; the socket itself is the owner's alone as well.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket.m_fd, 16) != 0)
    {
        error = ErrorText(("listen " + path).c_str());
        ::unlink(path.c_str());
        return {};
    }
    return socket;
}

bool UnixSocket::Pair(UnixSocket& first, UnixSocket& second)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    first = UnixSocket(fds[0]);
    second = UnixSocket(fds[1]);
    return true;
}

UnixSocket UnixSocket::Accept(int timeoutMs) const
{
    if (!IsValid() || !PollFor(m_fd, POLLIN, timeoutMs))
        return {};
    for (;;)
    {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return UnixSocket(fd);
        if (errno != EINTR)
            return {};
    }
}

UnixSocket::IoResult UnixSocket::WriteAll(const void* data, std::size_t size) const
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0)
    {
        const ssize_t written = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return IoResult::Timeout;
            if (errno == EPIPE || errno == ECONNRESET)
                return IoResult::Closed;
            return IoResult::Failed;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return IoResult::Ok;
}

UnixSocket::IoResult UnixSocket::ReadExact(void* data, std::size_t size, int timeoutMs) const
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0)
    {
        if (timeoutMs >= 0 && !PollFor(m_fd, POLLIN, timeoutMs))
            return IoResult::Timeout;
        const ssize_t got = ::recv(m_fd, bytes, size, 0);
        if (got == 0)
            return IoResult::Closed;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == ECONNRESET)
                return IoResult::Closed;
            return IoResult::Failed;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return IoResult::Ok;
}

bool UnixSocket::WaitReadable(int timeoutMs) const
{
    return PollFor(m_fd, POLLIN, timeoutMs);
}

void UnixSocket::SetSendTimeout(int timeoutMs) const
{
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

void UnixSocket::SetReceiveTimeout(int timeoutMs) const
{
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

void UnixSocket::Shutdown() const noexcept
{
    if (IsValid())
        ::shutdown(m_fd, SHUT_RDWR);
}

void UnixSocket::Close() noexcept
{
    if (IsValid())
    {
        ::close(m_fd);
        m_fd = -1;
    }
}

std::optional<uid_t> UnixSocket::PeerUid() const
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
}

} // namespace ipc
