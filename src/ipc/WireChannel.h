#pragma once

#include "ipc/UnixSocket.h"
#include "platform/Expected.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ipc
{

// Frames over a stream socket: each frame is a 32-bit little-endian payload length followed
// by the payload. Reading is buffered (one read usually brings a whole frame) and strict: a
// length of 0 or above the channel's limit is a protocol error after which the channel is
// unusable, and once a frame has begun, the whole of it must arrive within the frame timeout
// (one deadline for the frame, so a peer that trickles bytes cannot stretch it).
//
// A read that brings no frame fails with Closed (end of stream between frames, or shut
// down), TimedOut (no frame began within the wait), Invalid (a bad length, or a frame cut
// short or stalled half way) or another kind of the socket's.
class WireChannel
{
public:
    static constexpr std::size_t kDefaultMaxPayload = 1u << 20;
    static constexpr int kFrameTimeoutMs = 5000;

    using Payload = std::vector<std::uint8_t>;

    WireChannel() = default;
    explicit WireChannel(UnixSocket socket, std::size_t maxPayload = kDefaultMaxPayload)
        : m_socket(std::move(socket)), m_maxPayload(maxPayload)
    {
    }

    // Waits up to waitMs (-1: forever, or as long as the socket's receive timeout allows) for
    // a frame to begin, then reads it whole within the frame timeout.
    platform::Expected<Payload> Read(int waitMs = -1);
    // Reads one whole frame within timeoutMs from now, however its bytes arrive.
    platform::Expected<Payload> ReadWithin(int timeoutMs);
    // Writes one frame; Invalid for an empty payload or one above the limit.
    platform::Expected<void> Write(const Payload& payload) const;

    UnixSocket& Socket() noexcept { return m_socket; }
    const UnixSocket& Socket() const noexcept { return m_socket; }
    bool IsValid() const noexcept { return m_socket.IsValid(); }
    void SetFrameTimeout(int timeoutMs) noexcept { m_frameTimeoutMs = timeoutMs; }

private:
    // Cuts a frame out of the buffer when one is complete; Invalid when its length is.
    platform::Expected<std::optional<Payload>> TakeBuffered();
    platform::Expected<void> Fill(int waitMs);
    // Reads a frame; with a whole-frame deadline given, that bounds everything, else waitMs
    // bounds the wait for the first byte and the frame timeout the rest.
    platform::Expected<Payload> ReadFrame(int waitMs, bool wholeWithinWait);

    UnixSocket m_socket;
    std::size_t m_maxPayload = kDefaultMaxPayload;
    int m_frameTimeoutMs = kFrameTimeoutMs;
    Payload m_buffer; // bytes [m_start, m_end) are read but not yet taken
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};

} // namespace ipc
