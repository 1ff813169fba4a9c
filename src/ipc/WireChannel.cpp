#include "ipc/WireChannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace ipc
{

namespace
{
constexpr std::size_t kHeaderSize = 4;
// The buffer a channel starts with: requests, replies and notices are mostly far smaller, and
// a channel is made per connection, so it starts small (a large buffer zero-filled per
// connection cost more than the calls it carried) and doubles as larger frames arrive.
constexpr std::size_t kFirstChunk = 1024;
} // namespace

WireChannel::Result WireChannel::TakeBuffered(std::vector<std::uint8_t>& payload, bool& complete)
{
    complete = false;
    const std::size_t available = m_end - m_start;
    if (available < kHeaderSize)
        return Result::Ok;
    const std::uint8_t* head = m_buffer.data() + m_start;
    const std::uint32_t length =
        static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
        static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    if (length == 0 || length > m_maxPayload)
        return Result::Invalid;
    if (available < kHeaderSize + length)
    {
        // Room for more of the frame, grown with what arrives rather than with what the
        // length promises, so a peer that announces large frames and sends little costs little.
        const std::size_t needed = kHeaderSize + length;
        if (m_buffer.size() < needed && available >= m_buffer.size())
            m_buffer.resize(std::min(needed, std::max(m_buffer.size() * 2, kFirstChunk)));
        return Result::Ok;
    }
    payload.assign(head + kHeaderSize, head + kHeaderSize + length);
    m_start += kHeaderSize + length;
    if (m_start == m_end)
        m_start = m_end = 0;
    complete = true;
    return Result::Ok;
}

WireChannel::Result WireChannel::Fill(int waitMs)
{
    if (waitMs >= 0 && !m_socket.WaitReadable(waitMs))
        return Result::Timeout;
    if (m_buffer.size() < kFirstChunk)
        m_buffer.resize(kFirstChunk);
    if (m_start > 0)
    {
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    for (;;)
    {
        const ssize_t got =
            ::recv(m_socket.Fd(), m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
        if (got > 0)
        {
            m_end += static_cast<std::size_t>(got);
            return Result::Ok;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Result::Timeout; // the socket's receive timeout ran out
        if (got == 0 || errno == ECONNRESET)
            return Result::Closed;
        return Result::Failed;
    }
}

WireChannel::Result WireChannel::Read(std::vector<std::uint8_t>& payload, int waitMs)
{
    return ReadFrame(payload, waitMs, false);
}

WireChannel::Result WireChannel::ReadWithin(std::vector<std::uint8_t>& payload, int timeoutMs)
{
    return ReadFrame(payload, timeoutMs < 0 ? 0 : timeoutMs, true);
}

WireChannel::Result WireChannel::ReadFrame(std::vector<std::uint8_t>& payload, int waitMs,
                                           bool wholeWithinWait)
{
    using Clock = std::chrono::steady_clock;
    if (!m_socket.IsValid())
        return Result::Closed;
    std::optional<Clock::time_point> deadline;
    if (wholeWithinWait)
        deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool begun = m_end > m_start;
    if (begun && !deadline)
        deadline = Clock::now() + std::chrono::milliseconds(m_frameTimeoutMs);
    for (;;)
    {
        bool complete = false;
        const Result taken = TakeBuffered(payload, complete);
        if (taken != Result::Ok || complete)
            return taken;
        int wait = waitMs;
        if (deadline)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const Result filled = Fill(wait);
        if (filled == Result::Timeout)
            return begun ? Result::Invalid : Result::Timeout;
        if (filled == Result::Closed && begun)
            return Result::Invalid; // a truncated frame
        if (filled != Result::Ok)
            return filled;
        if (!begun && !deadline)
            deadline = Clock::now() + std::chrono::milliseconds(m_frameTimeoutMs);
        begun = true;
    }
}

WireChannel::Result WireChannel::Write(const std::vector<std::uint8_t>& payload) const
{
    if (!m_socket.IsValid())
        return Result::Closed;
    if (payload.empty() || payload.size() > m_maxPayload)
        return Result::Invalid;
    std::uint8_t header[kHeaderSize];
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        header[i] = static_cast<std::uint8_t>(length >> (8 * i));
    iovec parts[2] = {{header, kHeaderSize},
                      {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    std::size_t total = kHeaderSize + payload.size();
    while (total > 0)
    {
        const ssize_t sent = ::sendmsg(m_socket.Fd(), &message, MSG_NOSIGNAL);
        if (sent < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Result::Timeout;
            if (errno == EPIPE || errno == ECONNRESET)
                return Result::Closed;
            return Result::Failed;
        }
        total -= static_cast<std::size_t>(sent);
        // Skip what was sent (a partial write happens only with large frames).
        std::size_t skip = static_cast<std::size_t>(sent);
        while (skip > 0 && message.msg_iovlen > 0)
        {
            iovec& part = message.msg_iov[0];
            const std::size_t step = skip < part.iov_len ? skip : part.iov_len;
            part.iov_base = static_cast<std::uint8_t*>(part.iov_base) + step;
            part.iov_len -= step;
            skip -= step;
            if (part.iov_len == 0)
            {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return Result::Ok;
}

} // namespace ipc
