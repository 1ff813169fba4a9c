// The framing every socket of the service speaks, on any byte stream: the channel cuts out
// exactly the frames a plain reading of "32-bit little-endian length, then that many bytes"
// finds, stops with Invalid at a length of 0, one above the limit or a frame cut short, and
// with Closed when the stream ended cleanly between frames.

#include "FuzzSupport.h"
#include "ipc/WireChannel.h"

#include <sys/socket.h>
#include <unistd.h>

using ipc::UnixSocket;
using ipc::WireChannel;

namespace
{
constexpr std::size_t kLimit = 4096; // small, so that the limit is reached

std::uint32_t LengthAt(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        std::abort();
    UnixSocket writer(fds[0]);
    WireChannel channel(UnixSocket(fds[1]), kLimit);
    // The whole stream fits the socket's buffer (inputs stay below 64 KiB).
    for (std::size_t sent = 0; sent < size;)
    {
        const ssize_t got = ::send(writer.Fd(), data + sent, size - sent, MSG_NOSIGNAL);
        fuzz::Require(got > 0);
        sent += static_cast<std::size_t>(got);
    }
    ::shutdown(writer.Fd(), SHUT_WR);

    std::size_t offset = 0;
    for (;;)
    {
        const platform::Expected<WireChannel::Payload> result = channel.Read(0);
        const auto failedWith = [&](platform::Error::Kind kind)
        { return !result && result.error().kind == kind; };
        const std::size_t left = size - offset;
        if (left == 0)
        {
            fuzz::Require(failedWith(platform::Error::Kind::Closed));
            return 0;
        }
        if (left < 4)
        {
            fuzz::Require(failedWith(platform::Error::Kind::Invalid));
            return 0;
        }
        const std::uint32_t length = LengthAt(data + offset);
        if (length == 0 || length > kLimit || left - 4 < length)
        {
            fuzz::Require(failedWith(platform::Error::Kind::Invalid));
            return 0;
        }
        fuzz::Require(bool(result));
        fuzz::Require(result->size() == length &&
                      std::equal(result->begin(), result->end(), data + offset + 4));
        offset += 4 + length;
    }
}
