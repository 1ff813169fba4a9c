#pragma once

#include "platform/Expected.h"
#include "platform/FileDescriptor.h"

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace ipc
{

// A stream socket in the local (Unix) domain, owned by value: the descriptor is closed when
// the object goes. Every operation retries on EINTR, writes never raise SIGPIPE, and reads
// can be bounded in time so that a silent peer cannot hold a thread forever. Failures carry
// the kind of platform::Error::FromErrno: Closed when the peer went (or the socket was shut
// down), TimedOut when a send or receive timeout ran out.
class UnixSocket
{
public:
    UnixSocket() = default;
    explicit UnixSocket(int fd) noexcept : m_fd(fd) {}

    // Connects to a socket file. timeoutMs bounds the wait while the listener's queue is full
    // (-1: no bound); running out of it fails with TimedOut.
    static platform::Expected<UnixSocket> Connect(const std::string& path, int timeoutMs = -1);

    // Binds a listening socket to the path (which must not exist) with access for the owner
    // only (0600).
    static platform::Expected<UnixSocket> Listen(const std::string& path);

    // A connected pair, for tests and in-process plumbing.
    static std::optional<std::pair<UnixSocket, UnixSocket>> Pair();

    // Waits up to timeoutMs (-1: forever) for a connection; invalid socket on timeout/error.
    UnixSocket Accept(int timeoutMs) const;

    bool IsValid() const noexcept { return m_fd.IsValid(); }
    int Fd() const noexcept { return m_fd.Get(); }

    // Writes the whole buffer. A peer that takes nothing for the send timeout fails the write.
    platform::Expected<void> WriteAll(const void* data, std::size_t size) const;
    // Writes the parts one after the other as if they were one buffer; the parts are used up.
    platform::Expected<void> WriteAll(iovec* parts, std::size_t count) const;

    // One receive of what has arrived, up to size bytes (at least one): how many came.
    // Closed at the end of the stream.
    platform::Expected<std::size_t> ReceiveSome(void* data, std::size_t size) const;

    // Waits until data (or end of stream) can be read; false on timeout.
    bool WaitReadable(int timeoutMs) const;

    void SetSendTimeout(int timeoutMs) const;
    // Bounds every blocking read (then failing with TimedOut) without a poll per read.
    void SetReceiveTimeout(int timeoutMs) const;

    // Ends both directions: a thread blocked in a read on this socket returns Closed.
    void Shutdown() const noexcept;
    void Close() noexcept { m_fd.Reset(); }

    // The user id of the process at the other end (SO_PEERCRED).
    std::optional<uid_t> PeerUid() const;

private:
    platform::FileDescriptor m_fd;
};

} // namespace ipc
