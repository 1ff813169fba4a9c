#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace ipc
{

// A stream socket in the local (Unix) domain, owned by value: the descriptor is closed when
// the object goes. Every operation retries on EINTR, writes never raise SIGPIPE, and reads
// can be bounded in time so that a silent peer cannot hold a thread forever.
class UnixSocket
{
public:
    enum class IoResult
    {
        Ok,
        Closed,  // the peer closed the connection (or it was shut down locally)
        Timeout, // nothing (more) arrived in time
        Failed   // any other error
    };

    UnixSocket() = default;
    explicit UnixSocket(int fd) noexcept : m_fd(fd) {}
    ~UnixSocket();
    UnixSocket(UnixSocket&& other) noexcept;
    UnixSocket& operator=(UnixSocket&& other) noexcept;
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

    // Connects to a socket file. Returns an invalid socket and sets the error text on failure.
    // timeoutMs bounds the wait while the listener's queue is full (-1: no bound); running
    // out of it fails with errno EAGAIN.
    static UnixSocket Connect(const std::string& path, std::string& error, int timeoutMs = -1);

    // Binds a listening socket to the path (which must not exist) with access for the owner
    // only (0600).
    static UnixSocket Listen(const std::string& path, std::string& error);

    // A connected pair, for tests and in-process plumbing.
    static bool Pair(UnixSocket& first, UnixSocket& second);

    // Waits up to timeoutMs (-1: forever) for a connection; invalid socket on timeout/error.
    UnixSocket Accept(int timeoutMs) const;

    bool IsValid() const noexcept { return m_fd >= 0; }
    int Fd() const noexcept { return m_fd; }

    // Writes the whole buffer. A peer that takes nothing for the send timeout fails the write.
    IoResult WriteAll(const void* data, std::size_t size) const;

    // Reads exactly size bytes. timeoutMs bounds the wait for each piece (-1: forever).
    IoResult ReadExact(void* data, std::size_t size, int timeoutMs) const;

    // Waits until data (or end of stream) can be read; false on timeout.
    bool WaitReadable(int timeoutMs) const;

    void SetSendTimeout(int timeoutMs) const;
    // Bounds every blocking read (then reported as Timeout) without a poll per read.
    void SetReceiveTimeout(int timeoutMs) const;

    // Ends both directions: a thread blocked in a read on this socket returns Closed.
    void Shutdown() const noexcept;
    void Close() noexcept;

    // The user id of the process at the other end (SO_PEERCRED).
    std::optional<uid_t> PeerUid() const;

private:
    int m_fd = -1;
};

} // namespace ipc
