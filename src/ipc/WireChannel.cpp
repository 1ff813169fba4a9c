#include "ipc/WireChannel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace ipc
{

using platform::Error;
using platform::Expected;

namespace
{
constexpr std::size_t kHeaderSize = 4;
// The buffer a channel starts with: requests, replies and notices are mostly far smaller, and
// a channel is made per connection, so it starts small (a large buffer zero-filled per
// connection cost more than the calls it carried) and doubles as larger frames arrive.
constexpr std::size_t kFirstChunk = 1024;

Error Refused(std::size_t length)
{
    return platform::Fail(Error::Kind::Invalid,
                          "a frame of " + std::to_string(length) + " bytes is refused");
}

Error CutShort()
{
    return platform::Fail(Error::Kind::Invalid, "a frame was cut short or stalled");
}
} // namespace

Expected<std::optional<WireChannel::Payload>> WireChannel::TakeBuffered()
{
    const std::size_t available = m_end - m_start;
    if (available < kHeaderSize)
        return std::optional<Payload>();
    const std::uint8_t* head = m_buffer.data() + m_start;
    const std::uint32_t length =
        static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
        static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    if (length == 0 || length > m_maxPayload)
        return Refused(length);
    if (available < kHeaderSize + length)
    {
        // Room for more of the frame, grown with what arrives rather than with what the
        // length promises, so a peer that announces large frames and sends little costs little.
        const std::size_t needed = kHeaderSize + length;
        if (m_buffer.size() < needed && available >= m_buffer.size())
            m_buffer.resize(std::min(needed, std::max(m_buffer.size() * 2, kFirstChunk)));
        return std::optional<Payload>();
    }
    Payload payload(head + kHeaderSize, head + kHeaderSize + length);
    m_start += kHeaderSize + length;
    if (m_start == m_end)
        m_start = m_end = 0;
    return std::optional<Payload>(std::move(payload));
}

Expected<void> WireChannel::Fill(int waitMs)
{
    if (waitMs >= 0 && !m_socket.WaitReadable(waitMs))
        return platform::Fail(Error::Kind::TimedOut, "no frame within the wait");
    if (m_buffer.size() < kFirstChunk)
        m_buffer.resize(kFirstChunk);
    if (m_start > 0)
    {
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    // A receive timeout of the socket's that runs out fails with TimedOut as well.
    const Expected<std::size_t> got =
        m_socket.ReceiveSome(m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (!got)
        return got.error();
    m_end += *got;
    return {};
}

Expected<WireChannel::Payload> WireChannel::Read(int waitMs)
{
    return ReadFrame(waitMs, false);
}

Expected<WireChannel::Payload> WireChannel::ReadWithin(int timeoutMs)
{
    return ReadFrame(timeoutMs < 0 ? 0 : timeoutMs, true);
}

Expected<WireChannel::Payload> WireChannel::ReadFrame(int waitMs, bool wholeWithinWait)
{
    using Clock = std::chrono::steady_clock;
    if (!m_socket.IsValid())
        return platform::Fail(Error::Kind::Closed, "the channel is closed");
    std::optional<Clock::time_point> deadline;
    if (wholeWithinWait)
        deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool begun = m_end > m_start;
    if (begun && !deadline)
        deadline = Clock::now() + std::chrono::milliseconds(m_frameTimeoutMs);
    for (;;)
    {
        Expected<std::optional<Payload>> taken = TakeBuffered();
        if (!taken)
            return taken.error();
        if (*taken)
            return std::move(**taken);
        int wait = waitMs;
        if (deadline)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const Expected<void> filled = Fill(wait);
        if (!filled)
        {
            const Error::Kind kind = filled.error().kind;
            if (begun && (kind == Error::Kind::TimedOut || kind == Error::Kind::Closed))
                return CutShort();
            return filled.error();
        }
        if (!begun && !deadline)
            deadline = Clock::now() + std::chrono::milliseconds(m_frameTimeoutMs);
        begun = true;
    }
}

Expected<void> WireChannel::Write(const Payload& payload) const
{
    if (!m_socket.IsValid())
        return platform::Fail(Error::Kind::Closed, "the channel is closed");
    if (payload.empty() || payload.size() > m_maxPayload)
        return Refused(payload.size());
    std::uint8_t header[kHeaderSize];
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        header[i] = static_cast<std::uint8_t>(length >> (8 * i));
    // One write for the header and the payload, so a frame usually travels in one piece.
    iovec parts[2] = {{header, kHeaderSize},
                      {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    return m_socket.WriteAll(parts, 2);
}

} // namespace ipc
