#pragma once

#include "ipc/UnixSocket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ipc
{

// Frames over a stream socket: each frame is a 32-bit little-endian payload length followed
// by the payload. Reading is buffered (one read usually brings a whole frame) and strict: a
// length of 0 or above the channel's limit is a protocol error after which the channel is
// unusable, and once a frame has begun, the whole of it must arrive within the frame timeout
// (one deadline for the frame, so a peer that trickles bytes cannot stretch it).
class WireChannel
{
public:
    static constexpr std::size_t kDefaultMaxPayload = 1u << 20;
    static constexpr int kFrameTimeoutMs = 5000;

    enum class Result
    {
        Ok,
        Closed,  // end of stream (or shut down)
        Timeout, // no frame began within the wait
        Invalid, // bad length or a frame that stalled half way
        Failed   // I/O error
    };

    WireChannel() = default;
    explicit WireChannel(UnixSocket socket, std::size_t maxPayload = kDefaultMaxPayload)
        : m_socket(std::move(socket)), m_maxPayload(maxPayload)
    {
    }

    // Waits up to waitMs (-1: forever, or as long as the socket's receive timeout allows) for
    // a frame to begin, then reads it whole within the frame timeout.
    Result Read(std::vector<std::uint8_t>& payload, int waitMs = -1);
    // Reads one whole frame within timeoutMs from now, however its bytes arrive.
    Result ReadWithin(std::vector<std::uint8_t>& payload, int timeoutMs);
    // Writes one frame with a single write.
    Result Write(const std::vector<std::uint8_t>& payload) const;

    UnixSocket& Socket() noexcept { return m_socket; }
    const UnixSocket& Socket() const noexcept { return m_socket; }
    bool IsValid() const noexcept { return m_socket.IsValid(); }
    void SetFrameTimeout(int timeoutMs) noexcept { m_frameTimeoutMs = timeoutMs; }

private:
    // Tries to cut a frame out of the buffer; Ok when one was complete.
    Result TakeBuffered(std::vector<std::uint8_t>& payload, bool& complete);
    Result Fill(int waitMs);
    // Reads a frame; with a whole-frame deadline given, that bounds everything, else waitMs
    // bounds the wait for the first byte and the frame timeout the rest.
    Result ReadFrame(std::vector<std::uint8_t>& payload, int waitMs, bool wholeWithinWait);

    UnixSocket m_socket;
    std::size_t m_maxPayload = kDefaultMaxPayload;
    int m_frameTimeoutMs = kFrameTimeoutMs;
    std::vector<std::uint8_t> m_buffer; // bytes [m_start, m_end) are read but not yet taken
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};

} // namespace ipc
