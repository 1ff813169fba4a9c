/*
 * Tests WireChannel, which frames a byte stream as a 32-bit little-endian length followed by that
 * many payload bytes. A raw UnixSocket peer writes hand-built frames cut into any piece size, and
 * Read must return each payload whole and in order, then Closed at the end. Streams that break the
 * rules must be refused with a given error kind: a zero length, a length above the limit, an end
 * or stall inside a frame, or no whole frame within a bound. Write must produce frames a second
 * channel reads back and refuse payloads no reader would accept. Ends pairs a channel with the raw
 * other end.
 */
#include "ipc/WireChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using ipc::UnixSocket;
using ipc::WireChannel;
using platform::Error;
using platform::Expected;
using Bytes = std::vector<std::uint8_t>;

namespace
{
// Same wrapping byte pattern as the socket tests; the seed tells frames apart.
Bytes Payload(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return bytes;
}

// A frame as it travels: its 32-bit little-endian length, then the payload.
Bytes Frame(const Bytes& payload, std::optional<std::uint32_t> length = std::nullopt)
{
    // An explicit length lets a test announce a size that differs from the payload, e.g. Frame({},
    // 5) is just the four bytes 5, 0, 0, 0.
    const std::uint32_t announced = length.value_or(static_cast<std::uint32_t>(payload.size()));
    Bytes frame;
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<std::uint8_t>(announced >> (8 * i)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes Join(std::initializer_list<Bytes> pieces)
{
    Bytes joined;
    for (const Bytes& piece : pieces)
        joined.insert(joined.end(), piece.begin(), piece.end());
    return joined;
}

// A channel on one end of a connected pair, and the raw other end.
struct Ends
{
    // The limit is the largest payload the channel accepts; by default the channel's own maximum.
    Ends(std::size_t maxPayload = WireChannel::kDefaultMaxPayload)
    {
        auto pair = UnixSocket::Pair();
        EXPECT_TRUE(pair.has_value());
        // On failure both members stay default-constructed, so the test fails on its calls rather
        // than here.
        if (!pair)
            return;
        channel = WireChannel(std::move(pair->first), maxPayload);
        peer = std::move(pair->second);
    }

    WireChannel channel;
    UnixSocket peer;
};

// Used in failure messages, so an unexpected success also says something useful.
std::string Describe(const Expected<WireChannel::Payload>& result)
{
    return result ? "a frame of " + std::to_string(result->size()) + " bytes" : result.error().text;
}
} // namespace

TEST(WireChannel, FramesArriveWholeHoweverTheStreamIsCut)
{
    struct Case
    {
        const char* name;
        std::vector<std::size_t> frames; // payload sizes, in order
        std::size_t piece;               // the peer sends the stream in pieces of this size
    };
    // A piece of 2 splits the first length field into two halves; a piece of 1 MiB puts all four
    // frames into one write.
    const std::vector<Case> cases = {
        {"a byte at a time", {3, 1, 300}, 1},
        {"the length cut in two", {10, 20}, 2},
        {"several frames in one piece", {10, 20, 30, 1}, 1u << 20},
        {"frames far larger than the first buffer", {5000, 70000, 1, 4096}, 4093},
        {"the largest frame", {WireChannel::kDefaultMaxPayload}, 65536},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ends ends;
        std::vector<Bytes> payloads;
        Bytes stream;
        for (const std::size_t size : c.frames)
        {
            payloads.push_back(Payload(size, static_cast<std::uint8_t>(payloads.size())));
            const Bytes frame = Frame(payloads.back());
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        std::thread sending(
            [&]
            {
                // The last piece is whatever remains, through min. A failed write stops sending,
                // but the shutdown below still runs.
                for (std::size_t sent = 0; sent < stream.size(); sent += c.piece)
                    if (!ends.peer.WriteAll(stream.data() + sent,
                                            std::min(c.piece, stream.size() - sent)))
                        break;
                // The shutdown gives the reader the end of stream after the last frame.
                ends.peer.Shutdown();
            });
        for (const Bytes& payload : payloads)
        {
            // A wait of -1 blocks until a whole frame has come.
            const Expected<WireChannel::Payload> read = ends.channel.Read(-1);
            ASSERT_TRUE(read) << read.error().text;
            EXPECT_EQ(read->size(), payload.size());
            EXPECT_TRUE(*read == payload);
        }
        // One more read must see the clean end between frames. The join comes before the asserts
        // so an early return cannot leave the thread running.
        const Expected<WireChannel::Payload> end = ends.channel.Read(-1);
        sending.join();
        ASSERT_FALSE(end) << Describe(end);
        EXPECT_EQ(end.error().kind, Error::Kind::Closed) << end.error().text;
    }
}

TEST(WireChannel, WhatIsNoWholeFrameWithinItsTimeIsRefused)
{
    constexpr std::size_t kLimit = 16;
    constexpr int kShortMs = 20;
    struct Case
    {
        const char* name;
        Bytes stream;
        // Ending at a frame boundary gives Closed, but ending or stalling inside a frame is
        // Invalid.
        bool peerCloses;  // else the peer stays, silent
        bool wholeWithin; // ReadWithin rather than Read
        Error::Kind kind;
    };
    // A length of 0 and a length above 16 are refused from the four length bytes alone, before any
    // payload. ReadWithin bounds the whole frame, while Read bounds only the wait for a frame to
    // begin.
    const std::vector<Case> cases = {
        {"the end between frames", {}, true, false, Error::Kind::Closed},
        {"nothing within the wait", {}, false, false, Error::Kind::TimedOut},
        {"a length of 0", Frame({}), false, false, Error::Kind::Invalid},
        {"a frame above the limit", Frame(Payload(kLimit + 1, 0)), false, false,
         Error::Kind::Invalid},
        {"a length above the limit, nothing after it", Frame({}, 1u << 30), false, false,
         Error::Kind::Invalid},
        {"the peer leaves inside the length", {5, 0}, true, false, Error::Kind::Invalid},
        {"the peer leaves inside the payload", Join({Frame({}, 5), {1, 2, 3}}), true, false,
         Error::Kind::Invalid},
        {"a frame that stalls half way", Join({Frame({}, 5), {1, 2}}), false, false,
         Error::Kind::Invalid},
        {"no whole frame within the bound", Frame({}, 5), false, true, Error::Kind::Invalid},
        {"nothing within the bound", {}, false, true, Error::Kind::TimedOut},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ends ends(kLimit);
        // Bounds how long a frame that has begun may stall, separately from Read's wait; the
        // half-way stall case relies on it.
        ends.channel.SetFrameTimeout(kShortMs);
        // Writing an empty stream is a no-op that succeeds, so the silent cases pass here too.
        ASSERT_TRUE(ends.peer.WriteAll(c.stream.data(), c.stream.size()));
        if (c.peerCloses)
            ends.peer.Close();
        const Expected<WireChannel::Payload> read =
            c.wholeWithin ? ends.channel.ReadWithin(kShortMs) : ends.channel.Read(kShortMs);
        ASSERT_FALSE(read) << Describe(read);
        EXPECT_EQ(read.error().kind, c.kind) << read.error().text;
    }

    // A wait that ended before any frame began leaves the channel as it was.
    Ends ends;
    // A zero wait with nothing sent fails. The frame written afterwards must then read whole,
    // proving no partial state was kept.
    ASSERT_FALSE(ends.channel.Read(0));
    const Bytes frame = Frame(Payload(40, 9));
    ASSERT_TRUE(ends.peer.WriteAll(frame.data(), frame.size()));
    const Expected<WireChannel::Payload> later = ends.channel.Read(-1);
    ASSERT_TRUE(later) << later.error().text;
    EXPECT_EQ(*later, Payload(40, 9));
}

TEST(WireChannel, WritesFramesTheReaderTakesAndRefusesWhatNoReaderWould)
{
    constexpr std::size_t kLimit = 64;
    Ends ends(kLimit);
    // Wrapping the peer gives both ends the same limit, so what one writes the other must accept.
    WireChannel other(std::move(ends.peer), kLimit);
    // Sizes 1 and exactly the limit both pass, so the limit is inclusive.
    for (const std::size_t size : {std::size_t{1}, kLimit})
    {
        ASSERT_TRUE(ends.channel.Write(Payload(size, 3)));
        const Expected<WireChannel::Payload> read = other.Read(-1);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(*read, Payload(size, 3));
    }
    struct Case
    {
        const char* name;
        Bytes payload;
        Error::Kind kind;
    };
    const std::vector<Case> refused = {
        {"an empty payload", {}, Error::Kind::Invalid},
        {"a payload above the limit", Payload(kLimit + 1, 0), Error::Kind::Invalid},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        const Expected<void> written = ends.channel.Write(c.payload);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, c.kind) << written.error().text;
    }
    // Nothing of the refused frames reached the other end.
    EXPECT_FALSE(other.Socket().WaitReadable(0));

    // Replacing the other channel with an empty one drops its socket, so the next write finds no
    // reader.
    other = WireChannel();
    const Expected<void> toNobody = ends.channel.Write(Payload(8, 0));
    ASSERT_FALSE(toNobody);
    EXPECT_EQ(toNobody.error().kind, Error::Kind::Closed) << toNobody.error().text;
    // A default channel has no socket; Write reports Closed instead of failing any other way.
    const Expected<void> unconnected = WireChannel().Write(Payload(8, 0));
    ASSERT_FALSE(unconnected);
    EXPECT_EQ(unconnected.error().kind, Error::Kind::Closed);
}
