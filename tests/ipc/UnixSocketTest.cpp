/*
 * Tests UnixSocket over connected pairs, a listener and plain files. Failed calls must report an
 * error kind and mention the path or the reason. WriteAll must deliver gather buffers whole and in
 * order however the reader cuts them, even when a signal interrupts the send. A peer that leaves
 * must end reads and writes with Closed, and bounded waits must end with TimedOut. Connected,
 * Pattern and ReceiveAll build the pairs and byte streams. InterruptingSignal lets a reader thread
 * break the writer's blocking send.
 */
#include "ipc/UnixSocket.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using ipc::UnixSocket;
using platform::Error;
using platform::Expected;

namespace
{
// On failure it records a non-fatal error and returns two default sockets, so the test then fails
// on its own calls instead of crashing here.
std::pair<UnixSocket, UnixSocket> Connected()
{
    auto pair = UnixSocket::Pair();
    EXPECT_TRUE(pair.has_value());
    return pair ? std::move(*pair) : std::pair<UnixSocket, UnixSocket>();
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    // The byte wraps modulo 256, e.g. i = 9 with seed 0 gives 279, stored as 23. Since 31 is odd,
    // the values repeat only every 256 bytes, and the seed shifts each part so misordered parts
    // show.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return bytes;
}

// Receives until the stream ends, chunk bytes at most at a time.
std::vector<std::uint8_t> ReceiveAll(const UnixSocket& socket, std::size_t chunk,
                                     const std::function<void()>& afterEach = {})
{
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;)
    {
        // One receive may return fewer bytes than asked, down to one.
        const Expected<std::size_t> got = socket.ReceiveSome(buffer.data(), buffer.size());
        if (!got)
        {
            // Any error ends the loop; only Closed is expected, but what arrived so far is
            // returned either way so the caller can compare.
            EXPECT_EQ(got.error().kind, Error::Kind::Closed) << got.error().text;
            return received;
        }
        // Only the *got bytes just received are copied, not the whole buffer.
        received.insert(received.end(), buffer.begin(), buffer.begin() + *got);
        if (afterEach)
            afterEach();
    }
}

// A handler that does nothing, installed without SA_RESTART: the signal interrupts whatever
// system call its thread is blocked in, as a signal a program handles does.
class InterruptingSignal
{
public:
    // SIGURG is ignored by default, so one that arrives after the old action is restored does not
    // end the process.
    static constexpr int kSignal = SIGURG;

    InterruptingSignal()
    {
        struct sigaction action
        {
        };
        // A capture-less lambda converts to the plain function pointer sa_handler needs. The
        // value-initialised sa_flags leaves SA_RESTART off.
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        // The previous action is kept so the destructor can put it back for later tests.
        sigaction(kSignal, &action, &m_previous);
    }
    ~InterruptingSignal() { sigaction(kSignal, &m_previous, nullptr); }

private:
    struct sigaction m_previous
    {
    };
};
} // namespace

TEST(UnixSocket, FailuresSayWhatKindTheyAre)
{
    TempFolder folder("vuxa-socket-test");
    const std::string root = folder.Path();
    // A file that exists but is no socket, for the connect case that must fail with Denied.
    std::ofstream(root + "/plain-file") << "not a socket";
    {
        // A listener that went away leaves its socket file behind.
        auto gone = UnixSocket::Listen(root + "/gone.sock");
        // Leaving this scope closes the listener, but its socket file stays, so connecting finds a
        // path with nobody listening.
        ASSERT_TRUE(gone) << gone.error().text;
    }
    auto listening = UnixSocket::Listen(root + "/taken.sock");
    ASSERT_TRUE(listening) << listening.error().text;

    struct Case
    {
        const char* name;
        std::function<Expected<UnixSocket>()> attempt;
        Error::Kind kind;
        std::string mentions;
    };
    // A 200-character name is longer than a sockaddr_un path can hold, so Connect must refuse it
    // before any system call.
    const std::string tooLong = root + "/" + std::string(200, 'x');
    const std::vector<Case> cases = {
        {"connect to nothing", [&] { return UnixSocket::Connect(root + "/missing.sock"); },
         Error::Kind::NotFound, "missing.sock"},
        {"connect to a file that is no socket",
         [&] { return UnixSocket::Connect(root + "/plain-file"); }, Error::Kind::Denied,
         "plain-file"},
        {"connect to a socket nobody listens on",
         [&] { return UnixSocket::Connect(root + "/gone.sock"); }, Error::Kind::Denied,
         "gone.sock"},
        {"connect to a path too long", [&] { return UnixSocket::Connect(tooLong); },
         Error::Kind::Invalid, "too long"},
        {"connect to an empty path", [] { return UnixSocket::Connect(""); }, Error::Kind::Invalid,
         "empty"},
        {"listen where a socket is", [&] { return UnixSocket::Listen(root + "/taken.sock"); },
         Error::Kind::Busy, "taken.sock"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Expected<UnixSocket> result = c.attempt();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind) << result.error().text;
        EXPECT_NE(result.error().text.find(c.mentions), std::string::npos) << result.error().text;
    }
    // The failed Listen left the existing listener and its file untouched, so it still accepts.
    EXPECT_TRUE(UnixSocket::Connect(root + "/taken.sock"));
}

TEST(UnixSocket, BuffersArriveWholeAndInOrderHoweverTheyAreCutAndInterrupted)
{
    InterruptingSignal signal;
    struct Case
    {
        const char* name;
        std::vector<std::size_t> parts; // the sizes of the parts of one WriteAll
        std::size_t chunk;              // what the reader takes at most per receive
        bool interrupt;                 // the reader signals the writer after every receive
    };
    // The large cases are far above a socket's buffer: the writer blocks in its send until
    // the reader has taken enough, and a signal then cuts the send short.
    const std::vector<Case> cases = {
        {"small parts, some empty, taken a byte at a time", {0, 5, 0, 3, 1}, 1, false},
        {"one large buffer, taken in odd pieces", {3u << 20}, 4093, false},
        {"large parts, interrupted all along", {1u << 20, 7, 0, 3u << 20, 1}, 65536, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto sockets = Connected();
        const UnixSocket& writer = sockets.first;
        const UnixSocket& reader = sockets.second;
        std::vector<std::vector<std::uint8_t>> parts;
        std::vector<iovec> pieces;
        std::vector<std::uint8_t> expected;
        for (const std::size_t size : c.parts)
        {
            // The part's index is its seed, so neighbouring parts hold different bytes and a swap
            // would be seen.
            parts.push_back(Pattern(size, static_cast<std::uint8_t>(parts.size())));
            expected.insert(expected.end(), parts.back().begin(), parts.back().end());
        }
        // The iovecs point into parts, which must stay alive and unchanged until WriteAll returns.
        for (auto& part : parts)
            pieces.push_back({part.data(), part.size()});

        // The writer is this thread, so the reader knows which thread to signal.
        const pthread_t writerThread = pthread_self();
        std::atomic<bool> writing{true};
        std::vector<std::uint8_t> received;
        std::thread receiving(
            [&]
            {
                received = ReceiveAll(reader, c.chunk,
                                      [&]
                                      {
                                          // Signals stop once WriteAll has returned; one sent just
                                          // before that only reaches the do-nothing handler.
                                          if (c.interrupt && writing)
                                              pthread_kill(writerThread, signal.kSignal);
                                      });
            });
        const Expected<void> written = writer.WriteAll(pieces.data(), pieces.size());
        writing = false;
        // Shutting down ends the stream, so ReceiveAll sees Closed and the thread can be joined.
        writer.Shutdown();
        receiving.join();
        // Checked only after the join: an ASSERT returning earlier would destroy a joinable thread
        // and terminate the process.
        ASSERT_TRUE(written) << written.error().text;
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected);
    }
}

TEST(UnixSocket, APeerThatGoesAwayEndsReadsAndWritesWithClosed)
{
    const std::uint8_t byte = 1;
    std::uint8_t buffer[4];
    {
        auto [mine, theirs] = Connected();
        // Closing the peer leaves mine connected to nobody.
        theirs.Close();
        // No SIGPIPE: the process lives on to see the failure.
        const Expected<void> written = mine.WriteAll(&byte, 1);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, Error::Kind::Closed) << written.error().text;
        const Expected<std::size_t> got = mine.ReceiveSome(buffer, sizeof(buffer));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, Error::Kind::Closed) << got.error().text;
    }
    {
        // What was sent before the end is still read, then the end.
        auto [mine, theirs] = Connected();
        ASSERT_TRUE(theirs.WriteAll(&byte, 1));
        theirs.Close();
        // The byte sent before the close is still delivered, and only the next receive reports the
        // end.
        const Expected<std::size_t> got = mine.ReceiveSome(buffer, sizeof(buffer));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, 1u);
        const Expected<std::size_t> end = mine.ReceiveSome(buffer, sizeof(buffer));
        ASSERT_FALSE(end);
        EXPECT_EQ(end.error().kind, Error::Kind::Closed);
    }
    {
        // Shutting a socket down ends a read blocked on it.
        auto [mine, theirs] = Connected();
        // Starts as a success so that, if the thread never stores a result, the ASSERT_FALSE below
        // fails.
        Expected<std::size_t> got = std::size_t{0};
        std::thread blocked([&got, &buffer, &socket = mine]
                            { got = socket.ReceiveSome(buffer, 1); });
        // The thread may or may not be inside its receive yet; either way the shut-down socket
        // yields Closed.
        mine.Shutdown();
        blocked.join();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, Error::Kind::Closed);
    }
}

TEST(UnixSocket, BoundedWaitsOnASilentPeerEndWithTimedOut)
{
    auto [mine, theirs] = Connected();
    std::uint8_t buffer[4];
    // A wait of 0 only polls, and nothing has been sent yet.
    EXPECT_FALSE(mine.WaitReadable(0));
    // Timeouts are in milliseconds, so the receive gives up after about 20 ms.
    mine.SetReceiveTimeout(20);
    const Expected<std::size_t> got = mine.ReceiveSome(buffer, sizeof(buffer));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Error::Kind::TimedOut) << got.error().text;

    // A peer that takes nothing: the send stops once the buffers are full and the timeout
    // has run out.
    mine.SetSendTimeout(20);
    // 16 MiB is far more than the pair's socket buffers hold, so the send must block and then time
    // out.
    const std::vector<std::uint8_t> large(16u << 20, 0);
    const Expected<void> written = mine.WriteAll(large.data(), large.size());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, Error::Kind::TimedOut) << written.error().text;

    // The socket is still usable.
    const std::uint8_t byte = 7;
    ASSERT_TRUE(theirs.WriteAll(&byte, 1));
    // A wait of -1 has no bound; it returns once the byte is there.
    EXPECT_TRUE(mine.WaitReadable(-1));
    const Expected<std::size_t> one = mine.ReceiveSome(buffer, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(buffer[0], 7);
}
