/*
 * Implements the local-domain stream socket. Connect and Listen share NewSocket, which checks the
 * path, fills the address and opens a close-on-exec socket. Accept and WaitReadable poll before
 * they block. WriteAll drives sendmsg over an iovec array until every byte is gone, and
 * ReceiveSome turns end of stream into Closed. Every system call that can be interrupted runs
 * through RetryOnSignal, so a signal restarts it instead of failing it.
 */
#include "ipc/UnixSocket.h"

#include "platform/RetryOnSignal.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ipc
{

using platform::Error;
using platform::Expected;
using platform::RetryOnSignal;

namespace
{

// A new stream socket, and the address of the path for it.
Expected<UnixSocket> NewSocket(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path together with its terminating NUL: where sun_path holds 108
    // bytes, a path of 107 characters is the longest accepted.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return platform::Fail(Error::Kind::Invalid, "socket path is empty or too long: " + path);
    // Copies size + 1 bytes so the NUL goes with the path; the rest of the address is already zero
    // from the memset.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // SOCK_CLOEXEC keeps the descriptor from passing into programs started by exec.
    UnixSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid())
        return Error::FromErrno(errno, "socket");
    return socket;
}

const sockaddr* AsAddress(const sockaddr_un& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

bool PollFor(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    // An error other than EINTR lets the following read or accept report it.
    return RetryOnSignal([&] { return ::poll(&entry, 1, timeoutMs); }) != 0;
}

} // namespace

Expected<UnixSocket> UnixSocket::Connect(const std::string& path, int timeoutMs)
{
    sockaddr_un address;
    Expected<UnixSocket> socket = NewSocket(path, address);
    if (!socket)
        return socket;
    // A negative timeout leaves the socket's send timeout as it is, so connect may wait without
    // bound.
    if (timeoutMs >= 0)
        socket->SetSendTimeout(timeoutMs); // a local connect waits as a send does
    const int fd = socket->Fd();
    if (RetryOnSignal([&] { return ::connect(fd, AsAddress(address), sizeof(address)); }) != 0)
        return Error::FromErrno(errno, "connect " + path);
    // A send timeout of 0 means no bound, so later writes wait as long as the peer takes, unless
    // the caller sets a timeout again.
    if (timeoutMs >= 0)
        socket->SetSendTimeout(0);
    return socket;
}

Expected<UnixSocket> UnixSocket::Listen(const std::string& path)
{
    sockaddr_un address;
    Expected<UnixSocket> socket = NewSocket(path, address);
    if (!socket)
        return socket;
    // bind fails (EADDRINUSE) when the path already exists, so a stale socket file must be removed
    // before listening again.
    if (::bind(socket->Fd(), AsAddress(address), sizeof(address)) != 0)
        return Error::FromErrno(errno, "bind " + path);
    // The folder is private already; the socket itself is the owner's alone as well.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket->Fd(), 16) != 0)
    {
        // Captures errno before unlink, which could overwrite it.
        const Error error = Error::FromErrno(errno, "listen " + path);
        ::unlink(path.c_str());
        return error;
    }
    return socket;
}

std::optional<std::pair<UnixSocket, UnixSocket>> UnixSocket::Pair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return std::nullopt;
    // Each descriptor becomes owned by its own UnixSocket, so both are closed when the pair goes.
    return std::make_pair(UnixSocket(fds[0]), UnixSocket(fds[1]));
}

UnixSocket UnixSocket::Accept(int timeoutMs) const
{
    // A timeout of -1 makes poll wait forever; on a timeout the default, invalid socket is
    // returned.
    if (!IsValid() || !PollFor(Fd(), POLLIN, timeoutMs))
        return {};
    return UnixSocket(
        RetryOnSignal([&] { return ::accept4(Fd(), nullptr, nullptr, SOCK_CLOEXEC); }));
}

Expected<void> UnixSocket::WriteAll(const void* data, std::size_t size) const
{
    // iovec only takes a non-const pointer, but sendmsg reads the buffer and never writes it.
    iovec part{const_cast<void*>(data), size};
    return WriteAll(&part, 1);
}

Expected<void> UnixSocket::WriteAll(iovec* parts, std::size_t count) const
{
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    for (;;)
    {
        // Drops the used-up or empty parts in front, so a finished message is seen as msg_iovlen
        // reaching 0.
        while (message.msg_iovlen > 0 && message.msg_iov[0].iov_len == 0)
        {
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen == 0)
            return {};
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t sent = RetryOnSignal([&] { return ::sendmsg(Fd(), &message, MSG_NOSIGNAL); });
        if (sent < 0)
            return Error::FromErrno(errno, "send");
        // Skip what was sent (a partial write happens only with large buffers).
        for (auto skip = static_cast<std::size_t>(sent); skip > 0;)
        {
            // For example, with parts of 4 and 10 bytes and 7 bytes sent, the first part is used
            // up (step 4) and dropped. The second part then advances by 3 and has 7 bytes left.
            iovec& part = message.msg_iov[0];
            const std::size_t step = skip < part.iov_len ? skip : part.iov_len;
            part.iov_base = static_cast<char*>(part.iov_base) + step;
            part.iov_len -= step;
            skip -= step;
            if (part.iov_len == 0)
            {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
}

Expected<std::size_t> UnixSocket::ReceiveSome(void* data, std::size_t size) const
{
    const ssize_t got = RetryOnSignal([&] { return ::recv(Fd(), data, size, 0); });
    // recv returns 0 at end of stream or after a shutdown. A size of 0 would also return 0 and be
    // reported as Closed, so size must be at least 1.
    if (got == 0)
        return platform::Fail(Error::Kind::Closed, "the peer closed the connection");
    if (got < 0)
        return Error::FromErrno(errno, "receive");
    return static_cast<std::size_t>(got);
}

bool UnixSocket::WaitReadable(int timeoutMs) const
{
    return PollFor(Fd(), POLLIN, timeoutMs);
}

void UnixSocket::SetSendTimeout(int timeoutMs) const
{
    // Splits milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs. A
    // value of 0 removes the timeout.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

void UnixSocket::SetReceiveTimeout(int timeoutMs) const
{
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

void UnixSocket::Shutdown() const noexcept
{
    // Unlike Close, this keeps the descriptor open, so another thread that is still using it sees
    // end of stream rather than a reused descriptor.
    if (IsValid())
        ::shutdown(Fd(), SHUT_RDWR);
}

std::optional<uid_t> UnixSocket::PeerUid() const
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The length check rejects a reply that did not fill the whole ucred.
    if (::getsockopt(Fd(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
}

} // namespace ipc
