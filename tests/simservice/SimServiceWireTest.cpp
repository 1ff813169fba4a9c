// The simulator service as clients that speak the wire protocol by hand see it: what a proper
// client never sends is refused or drops its client, and the service keeps serving the rest.
#include "helpers/ServiceFixture.h"
#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"
#include "platform/ScopedDefaultBackend.h"
#include "simservice/SimControlClient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace ipc;

namespace
{
// A short name for the simulator kernel's service class, used by every MatchServices and
// RegisterMatching frame below.
constexpr const char* kServiceClass = sim::SimKernel::kServiceClass;

// A client that speaks the wire protocol by hand, to send what a proper client never would.
class RawClient
{
public:
    explicit RawClient(const ServiceEndpoint& endpoint) : m_endpoint(endpoint) {}

    // Uses UnixSocket::Connect's default wait. On failure it returns a default UnixSocket, so
    // callers test IsValid() rather than an error.
    UnixSocket Connect() const
    {
        auto socket = UnixSocket::Connect(m_endpoint.SocketPath());
        return socket ? std::move(*socket) : UnixSocket();
    }

    // Opens a session; its socket stays open while the client lives.
    bool OpenSession()
    {
        // The hello goes out with sequence number 1. The welcome it brings back holds the session
        // id and token that Attach later presents.
        m_session = WireChannel(Connect());
        WireWriter hello = WireProtocol::Begin(WireProtocol::OpOpenSession, 1);
        WireProtocol::Write(hello, WireProtocol::OpOpenSession, WireProtocol::Hello{});
        if (!m_session.Write(hello.Data()))
            return false;
        const auto reply = m_session.Read(5000);
        if (!reply)
            return false;
        WireReader in(*reply);
        WireProtocol::Header header;
        // The session counts as open only if the reply parses as a header plus a Welcome and its
        // status is kStatusSuccess.
        return WireProtocol::ReadHeader(in, header) && WireProtocol::Read(in, m_welcome) &&
               m_welcome.status == kStatusSuccess;
    }

    // A call channel attached to the session (with its token, or a wrong one).
    WireChannel Attach(bool rightToken = true) const
    {
        WireChannel channel(Connect());
        WireProtocol::Hello hello;
        hello.session = m_welcome.session;
        // XOR with 1 flips the lowest bit, so the wrong token differs from the real one whatever
        // its value.
        hello.token = rightToken ? m_welcome.token : m_welcome.token ^ 1;
        WireWriter out = WireProtocol::Begin(WireProtocol::OpAttachCalls, 1);
        WireProtocol::Write(out, WireProtocol::OpAttachCalls, hello);
        // The write's result is ignored because a failed write also makes the Read below fail.
        // Either way the caller gets an invalid WireChannel.
        static_cast<void>(channel.Write(out.Data()));
        if (!channel.Read(5000))
            return WireChannel();
        return channel;
    }

    // Sends one framed request and reads one reply within 5 s. m_sequence is pre-incremented, so
    // calls carry sequence 2, 3 and so on after the hello's 1. It returns false if the write, the
    // read or the parsing of header and reply fails.
    template <class Request, class Reply>
    bool Call(WireChannel& channel, std::uint16_t op, const Request& request, Reply& reply)
    {
        WireWriter out = WireProtocol::Begin(op, ++m_sequence);
        WireProtocol::Write(out, request);
        if (!channel.Write(out.Data()))
            return false;
        const auto payload = channel.Read(5000);
        if (!payload)
            return false;
        WireReader in(*payload);
        WireProtocol::Header header;
        return WireProtocol::ReadHeader(in, header) && WireProtocol::Read(in, reply);
    }

    // Gives tests direct access to the session's own socket, so they can write onto it what a
    // proper client never sends there.
    WireChannel& SessionChannel() { return m_session; }

private:
    ServiceEndpoint m_endpoint;
    WireChannel m_session;
    WireProtocol::Welcome m_welcome;
    std::uint32_t m_sequence = 1;
};

// Whether the service closed the channel (rather than answering) after what was sent.
bool Dropped(WireChannel& channel)
{
    // Only a Closed or Failed read counts as dropped. A reply, or a read that ends some other way
    // such as running out its 5 s, gives false.
    const auto payload = channel.Read(5000);
    return !payload && (payload.error().kind == Error::Kind::Closed ||
                        payload.error().kind == Error::Kind::Failed);
}

// Prefixes the payload with its length as 4 bytes, lowest byte first. For example, a 300-byte
// payload (0x12C) gets 2C 01 00 00 in front of it.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> frame;
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Each test gets an endpoint in its own temporary folder. m_endpoint is built from m_temp, which
// works only because m_temp is declared first.
class SimServiceWireTest : public ::testing::Test
{
protected:
    TempEndpoint m_temp;
    ServiceEndpoint m_endpoint = m_temp.Endpoint();
};

// Sockets that each announce a large frame and then send it a byte at a time, far apart, on
// a thread of their own. Bounded: they give up after kMaxBytes bytes each (about 10 s).
class Tricklers
{
public:
    // With kPause between bytes, 500 bytes take about 500 × 20 ms = 10 s, after which Run stops
    // even if the service never drops a socket.
    static constexpr int kMaxBytes = 500;
    static constexpr auto kPause = std::chrono::milliseconds(20);

    // Each socket starts with the given bytes (a fresh socket, or an attached call channel),
    // followed by the 4-byte length of a 1 MiB frame.
    explicit Tricklers(std::vector<UnixSocket> sockets) : m_sockets(std::move(sockets))
    {
        // In Frame's lowest-byte-first order these bytes read 0x00100000, which is 1,048,576
        // bytes. Only a trickle of that ever arrives, so the frame never completes on its own.
        const std::uint8_t length[4] = {0x00, 0x00, 0x10, 0x00};
        for (const UnixSocket& socket : m_sockets)
            EXPECT_TRUE(socket.WriteAll(length, sizeof(length)));
        // m_dropped is sized before the thread starts, so Run never indexes an empty vector.
        m_dropped.assign(m_sockets.size(), false);
        m_thread = std::thread([this] { Run(); });
    }
    // Setting m_stop under the lock and notifying wakes Run from its pause, so destruction does
    // not wait out the remaining 10 s. Joining keeps the sockets alive until Run is done with
    // them.
    ~Tricklers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // Waits until the service has dropped every socket, or the tricklers gave up.
    bool AllDropped()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // This waits for Run to finish, whether because every socket was dropped, the byte budget
        // ran out, or stop was requested. The count is read afterwards, so a give-up yields false.
        m_changed.wait(lock, [this] { return m_finished; });
        return m_droppedCount == m_sockets.size();
    }

private:
    void Run()
    {
        for (int sent = 0; sent < kMaxBytes; ++sent)
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // wait_for releases the mutex during the 20 ms pause, which lets the destructor set
            // m_stop. Its predicate returning true means stop was requested, which also ends the
            // loop.
            if (m_stop || m_droppedCount == m_sockets.size() ||
                m_changed.wait_for(lock, kPause, [this] { return m_stop; }))
                break;
            for (std::size_t i = 0; i < m_sockets.size(); ++i)
            {
                const std::uint8_t byte = 0;
                // MSG_DONTWAIT keeps a full socket buffer from stalling the thread, and
                // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process. Only
                // EPIPE or ECONNRESET mark a socket dropped; other errors such as a would-block
                // are just retried next round.
                if (!m_dropped[i] &&
                    ::send(m_sockets[i].Fd(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
                    (errno == EPIPE || errno == ECONNRESET))
                {
                    m_dropped[i] = true;
                    ++m_droppedCount;
                }
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }

    std::vector<UnixSocket> m_sockets;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_dropped;
    std::size_t m_droppedCount = 0;
    bool m_stop = false;
    bool m_finished = false;
    std::thread m_thread;
};

// Both deadlines are 500 ms, so a frame trickled at one byte per 20 ms is cut off long before the
// tricklers' 10 s budget.
sim::SimService::Options ShortTimeouts()
{
    sim::SimService::Options options;
    options.helloTimeoutMs = 500;
    options.frameTimeoutMs = 500;
    return options;
}
} // namespace

TEST_F(SimServiceWireTest, MalformedFramesAreRefusedOrDropTheirClientAndTheServiceKeepsServing)
{
    InProcessService service(m_endpoint);
    const sim::DacId dac = service.kernel->PlugNew();
    auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(m_endpoint));
    ScopedDefaultBackend installed(backend);
    DacWatcher healthy;
    // The healthy client is set up first and is re-checked after every malformed case, to show the
    // service kept serving it.
    ASSERT_TRUE(healthy.WaitForPublished(1));
    ASSERT_EQ(healthy.Open(healthy.Published()[0]), kStatusSuccess);

    RawClient raw(m_endpoint);
    ASSERT_TRUE(raw.OpenSession());

    // Every call frame uses sequence 7. The body lambda writes the payload fields after the header
    // that Begin wrote.
    auto callFrame = [](std::uint16_t op, const std::function<void(WireWriter&)>& body)
    {
        WireWriter out = WireProtocol::Begin(op, 7);
        body(out);
        return Frame(out.Data());
    };
    const std::vector<std::uint8_t> helloFrame = []
    {
        WireWriter out = WireProtocol::Begin(WireProtocol::OpOpenSession, 1);
        WireProtocol::Write(out, WireProtocol::OpOpenSession, WireProtocol::Hello{});
        return Frame(out.Data());
    }();

    enum class Where
    {
        NewSocket,   // the bytes are the first thing on a fresh socket
        CallChannel, // after a proper attach to the session
        // The bytes are written on the socket OpenSession opened, after its hello was answered.
        SessionSocket
    };
    struct Case
    {
        const char* name;
        Where where;
        std::vector<std::uint8_t> bytes;
        bool closeAfter; // the client half-closes after sending (a truncated frame)
    };
    std::vector<std::uint8_t> wrongMagic = helloFrame;
    // The index skips the 4-byte length prefix and flips the byte 6 bytes into the hello's
    // payload, which this case calls its magic.
    wrongMagic[4 + 6] ^= 0xFF;
    std::vector<std::uint8_t> truncated =
        callFrame(WireProtocol::OpMatchServices, [](WireWriter& w) { w.Text(kServiceClass); });
    // Cutting 5 bytes leaves the length prefix announcing more than is sent. The case half-closes
    // afterwards, so the service meets end of stream mid-frame.
    truncated.resize(truncated.size() - 5);
    // The extra U8(0) follows a complete MatchServices request, leaving bytes after its last
    // field.
    std::vector<std::uint8_t> trailing = callFrame(WireProtocol::OpMatchServices, [](WireWriter& w)
                                                   { w.Text(kServiceClass).U8(0); });

    // On a fresh socket, every row is something other than a well-formed first request: raw text,
    // a length of 0xFFFFFFFF or zero, a damaged hello, op 999, or a call sent before any session
    // exists.
    const std::vector<Case> cases = {
        {"garbage text",
         Where::NewSocket,
         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
         false},
        {"oversized length", Where::NewSocket, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, false},
        {"zero length", Where::NewSocket, {0, 0, 0, 0}, false},
        {"wrong magic", Where::NewSocket, wrongMagic, false},
        {"unknown first request", Where::NewSocket, callFrame(999, [](WireWriter& w) { w.U32(0); }),
         false},
        {"call without a session", Where::NewSocket,
         callFrame(WireProtocol::OpMatchServices, [](WireWriter& w) { w.Text(kServiceClass); }),
         false},
        {"truncated frame", Where::CallChannel, truncated, true},
        {"oversized length on a call channel", Where::CallChannel, {0x00, 0x00, 0x20, 0x00}, false},
        {"unknown request", Where::CallChannel, callFrame(77, [](WireWriter& w) { w.U64(1); }),
         false},
        {"notice sent as a request", Where::CallChannel,
         callFrame(WireProtocol::OpServiceNotice, [](WireWriter& w) { w.U64(1).U32(0); }), false},
        {"bytes after the last field", Where::CallChannel, trailing, false},
        {"text longer than the frame", Where::CallChannel,
         callFrame(WireProtocol::OpMatchServices, [](WireWriter& w) { w.U32(4000).U8('x'); }),
         false},
        {"17 scalars", Where::CallChannel,
         callFrame(WireProtocol::OpCallMethod,
                   [](WireWriter& w)
                   {
                       // These are the connection, selector and scalar count of a method call,
                       // with a count of 17 followed by 17 scalars, as the case's name says.
                       w.U64(1).U32(6).U32(17);
                       for (int i = 0; i < 17; ++i)
                           w.U64(0);
                       w.U32(0).U32(0).U64(16);
                   }),
         false},
        {"unknown notice kind", Where::CallChannel,
         callFrame(WireProtocol::OpRegisterMatching,
                   [](WireWriter& w) { w.Text(kServiceClass).U8(7); }),
         false},
        {"bool that is not 0 or 1", Where::CallChannel,
         callFrame(WireProtocol::OpMapMemory, [](WireWriter& w) { w.U64(1).U32(0).U8(2); }), false},
        {"id above the service's range", Where::CallChannel,
         callFrame(WireProtocol::OpOpenService, [](WireWriter& w) { w.U64(~0ull).U32(0); }), false},
        {"a frame on the session socket", Where::SessionSocket, helloFrame, false},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WireChannel channel;
        if (c.where == Where::NewSocket)
            channel = WireChannel(raw.Connect());
        else if (c.where == Where::CallChannel)
            channel = raw.Attach();
        // Only the session-socket case reuses an existing channel. Every other case must have
        // connected or attached, or its bytes would go nowhere.
        ASSERT_TRUE(c.where == Where::SessionSocket || channel.IsValid());
        WireChannel& target = c.where == Where::SessionSocket ? raw.SessionChannel() : channel;
        // The bytes already carry their own length prefix (or a deliberately broken one), so they
        // go straight to the socket instead of through WireChannel::Write.
        ASSERT_TRUE(target.Socket().WriteAll(c.bytes.data(), c.bytes.size()));
        if (c.closeAfter)
            ::shutdown(target.Socket().Fd(), SHUT_WR);
        EXPECT_TRUE(Dropped(target));

        // Everyone else is still served.
        std::uint32_t state = 0;
        std::uint32_t rate = 0;
        EXPECT_EQ(healthy.GetStatusInfo(state, rate), kStatusSuccess);
        EXPECT_EQ(rate, 44100u);
        if (c.where == Where::SessionSocket)
        {
            // Dropping the session socket ends that session. A new one is opened so the Attach
            // calls after the loop get a valid session id and token.
            ASSERT_TRUE(raw.OpenSession());
        }
    }

    // A well-formed call on an object the session was never given is refused, not served.
    WireChannel channel = raw.Attach();
    // The raw session has opened no connection, so any connection id here names nothing it holds.
    CallMethodRequest foreign;
    foreign.connection = 1;
    foreign.selector = 6;
    foreign.structureOutputCapacity = 16;
    CallMethodReply reply;
    ASSERT_TRUE(raw.Call(channel, WireProtocol::OpCallMethod, foreign, reply));
    EXPECT_EQ(reply.status, kStatusBadArgument);
    // A wrong token does not attach.
    WireChannel intruder = raw.Attach(false);
    EXPECT_FALSE(intruder.IsValid());
    // Only the healthy client's connection is open, so no malformed frame, foreign call or failed
    // attach left a connection behind.
    EXPECT_EQ(service.kernel->GetStatus(dac)->openConnections, 1);
    healthy.Close();
    backend->Stop();
}

TEST_F(SimServiceWireTest, AClientThatDisconnectsMidCallLeavesNothingBehind)
{
    InProcessService service(m_endpoint);
    const sim::DacId dac = service.kernel->PlugNew();

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    // The hook blocks only selector-6 calls. It signals that the call has entered, then holds it
    // until release is set or 10 s pass.
    service.kernel->SetCallHook(
        [&](const sim::CallContext& call)
        {
            if (call.selector != 6)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        });

    {
        RawClient raw(m_endpoint);
        ASSERT_TRUE(raw.OpenSession());
        WireChannel channel = raw.Attach();
        MatchServicesReply services;
        ASSERT_TRUE(raw.Call(channel, WireProtocol::OpMatchServices,
                             MatchServicesRequest{kServiceClass}, services));
        ASSERT_EQ(services.services.size(), 1u);
        OpenServiceReply opened;
        ASSERT_TRUE(raw.Call(channel, WireProtocol::OpOpenService,
                             OpenServiceRequest{services.services[0], 0}, opened));
        ASSERT_EQ(opened.status, kStatusSuccess);
        // After this, the raw client holds one open connection of its own. The test later waits
        // for the service to close it.
        EXPECT_EQ(service.kernel->GetStatus(dac)->openConnections, 1);

        CallMethodRequest call;
        call.connection = opened.connection;
        call.selector = 6;
        call.structureOutputCapacity = 16;
        WireWriter out = WireProtocol::Begin(WireProtocol::OpCallMethod, 99);
        WireProtocol::Write(out, call);
        ASSERT_TRUE(channel.Write(out.Data()));
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting for the hook makes the client's departure happen while its call is inside the
        // driver. Leaving the scope destroys the lock first, then closes the channel and the
        // session.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
        // The client goes away while its call is inside the driver.
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Releasing the hook lets the blocked call return to a client that is already gone.
        release = true;
    }
    changed.notify_all();
    service.kernel->SetCallHook(nullptr);

    // The service closes what the vanished client held and keeps serving others.
    auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(m_endpoint));
    ScopedDefaultBackend installed(backend);
    DacWatcher watcher;
    ASSERT_TRUE(watcher.WaitForPublished(1));
    ASSERT_EQ(watcher.Open(watcher.Published()[0]), kStatusSuccess);
    // The count rises to 2 while the vanished client's connection is still open. It reaches 1 only
    // when the service has closed that connection, leaving only the watcher's.
    ASSERT_TRUE(watcher.Loop().RunUntil(
        [&] { return service.kernel->GetStatus(dac)->openConnections == 1; }));
    std::uint32_t state = 0;
    std::uint32_t rate = 0;
    EXPECT_EQ(watcher.GetStatusInfo(state, rate), kStatusSuccess);
    watcher.Close();
    backend->Stop();
}

TEST_F(SimServiceWireTest, PeersOfAnotherUserAreRefused)
{
    struct Row
    {
        const char* name;
        std::function<std::optional<uid_t>(const UnixSocket&)> peer;
        bool served;
    };
    // Each row replaces the service's peer-uid lookup: the test's own effective uid, a different
    // uid, or no answer. Only the first is expected to be served.
    const std::vector<Row> rows = {
        {"same user", [](const UnixSocket&) { return std::optional<uid_t>(::geteuid()); }, true},
        {"another user", [](const UnixSocket&) { return std::optional<uid_t>(::geteuid() + 1); },
         false},
        {"unknown peer", [](const UnixSocket&) { return std::optional<uid_t>(); }, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempEndpoint temp;
        sim::SimService::Options options;
        options.peerUid = row.peer;
        InProcessService service(temp.Endpoint(), options);
        service.kernel->PlugNew();
        auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(temp.Endpoint()));
        EXPECT_EQ(backend->IsConnected(), row.served);
        EXPECT_EQ(backend->MatchServices({kServiceClass}).services.size(), row.served ? 1u : 0u);
        // RefusedPeers is a counter, so a refusal shows as a count above zero.
        EXPECT_EQ(service.service->RefusedPeers() > 0, !row.served);
        backend->Stop();
    }
}

TEST_F(SimServiceWireTest, AFrameTrickledByteByByteIsCutOffAtItsDeadline)
{
    InProcessService service(m_endpoint, ShortTimeouts());
    RawClient raw(m_endpoint);
    ASSERT_TRUE(raw.OpenSession());

    // Each byte comes well within any per-read wait; only a deadline for the whole frame
    // ends these.
    struct Case
    {
        const char* name;
        std::function<UnixSocket()> socket;
    };
    const std::vector<Case> cases = {
        {"first frame of a new socket", [&] { return raw.Connect(); }},
        {"call on an attached channel", [&] { return std::move(raw.Attach().Socket()); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<UnixSocket> sockets;
        sockets.push_back(c.socket());
        ASSERT_TRUE(sockets.back().IsValid());
        Tricklers tricklers(std::move(sockets));
        // The tricklers' per-byte pauses are far shorter than any read wait, so only a deadline on
        // the whole frame can make the service drop them.
        EXPECT_TRUE(tricklers.AllDropped());
    }
}

TEST_F(SimServiceWireTest, ClientsTricklingFramesIntoEverySlotDoNotLockANewClientOut)
{
    // Long enough for every trickler to be taken in before the first is cut off.
    sim::SimService::Options options;
    // With a 2 s hello deadline, every trickling socket is taken in before the first one times
    // out, so all slots are full when the new client arrives.
    options.helloTimeoutMs = 2000;
    InProcessService service(m_endpoint, options);
    service.kernel->PlugNew();
    RawClient raw(m_endpoint);

    std::vector<UnixSocket> sockets;
    for (std::size_t i = 0; i < options.maxClients; ++i)
        sockets.push_back(raw.Connect());
    Tricklers tricklers(std::move(sockets));
    // Every slot is taken before the new client comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // ClientCount rises as the service accepts the sockets. The loop polls every millisecond for
    // up to 10 s before asserting that all slots are taken.
    while (service.service->ClientCount() < options.maxClients &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(service.service->ClientCount(), options.maxClients);

    // The control client waits in the listen queue and is answered once the tricklers'
    // frames run out of time.
    sim::SimControlClient control;
    // Connecting can succeed while the service is full because the connection waits in the listen
    // queue. The reply comes only after the tricklers' frames reach their deadline and free slots.
    const platform::Expected<void> connected = control.Connect(m_endpoint);
    ASSERT_TRUE(connected) << connected.error().text;
    sim::SimControlProtocol::Request request;
    request.op = sim::SimControlProtocol::OpStatus;
    const platform::Expected<sim::SimControlProtocol::Reply> reply = control.Send(request);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->dacs.size(), 1u);
    EXPECT_TRUE(tricklers.AllDropped());
}

TEST_F(SimServiceWireTest, ASessionHoldsABoundedNumberOfRegistrationsPortsAndConnections)
{
    sim::SimService::Options options;
    options.maxHeldPerKind = 20;
    InProcessService service(m_endpoint, options);
    service.kernel->PlugNew();

    RawClient flooder(m_endpoint);
    ASSERT_TRUE(flooder.OpenSession());
    WireChannel calls = flooder.Attach();
    ASSERT_TRUE(calls.IsValid());
    MatchServicesReply services;
    ASSERT_TRUE(flooder.Call(calls, WireProtocol::OpMatchServices,
                             MatchServicesRequest{kServiceClass}, services));
    ASSERT_EQ(services.services.size(), 1u);

    struct Kind
    {
        const char* name;
        // Makes one more object; its status, and its id for the release.
        std::function<Status(BackendId&)> make;
        std::function<void(BackendId)> release;
    };
    const std::vector<Kind> kinds = {
        {"registrations",
         [&](BackendId& id)
         {
             RegisterMatchingReply reply;
             // Presetting kStatusIpcError means that if Call fails before any reply is read, make
             // reports an error instead of a status the test never received.
             reply.status = kStatusIpcError;
             flooder.Call(calls, WireProtocol::OpRegisterMatching,
                          RegisterMatchingRequest{kServiceClass, MatchingNotice::Publish}, reply);
             id = reply.registration;
             return reply.status;
         },
         [&](BackendId id)
         {
             StatusReply reply;
             flooder.Call(calls, WireProtocol::OpUnregisterMatching, UnregisterMatchingRequest{id},
                          reply);
         }},
        {"ports",
         [&](BackendId& id)
         {
             AllocatePortReply reply;
             reply.status = kStatusIpcError;
             flooder.Call(calls, WireProtocol::OpAllocatePort, AllocatePortRequest{}, reply);
             id = reply.port;
             return reply.status;
         },
         [&](BackendId id)
         {
             StatusReply reply;
             flooder.Call(calls, WireProtocol::OpDestroyPort, DestroyPortRequest{id}, reply);
         }},
        {"connections",
         [&](BackendId& id)
         {
             OpenServiceReply reply;
             reply.status = kStatusIpcError;
             flooder.Call(calls, WireProtocol::OpOpenService,
                          OpenServiceRequest{services.services[0], 0}, reply);
             id = reply.connection;
             return reply.status;
         },
         [&](BackendId id)
         {
             StatusReply reply;
             flooder.Call(calls, WireProtocol::OpCloseConnection, CloseConnectionRequest{id},
                          reply);
         }},
    };
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        std::vector<BackendId> made;
        // Fills the session's allowance of maxHeldPerKind objects of this kind, keeping their ids
        // so one can be given back.
        for (std::size_t i = 0; i < options.maxHeldPerKind; ++i)
        {
            BackendId id = 0;
            ASSERT_EQ(kind.make(id), kStatusSuccess) << "object " << i;
            made.push_back(id);
        }
        // Refused beyond the limit, and the refusal keeps nothing.
        for (int i = 0; i < 3; ++i)
        {
            BackendId id = 0;
            EXPECT_EQ(kind.make(id), kStatusNoMemory);
        }
        // Giving one back makes room for one.
        kind.release(made.back());
        BackendId id = 0;
        EXPECT_EQ(kind.make(id), kStatusSuccess);
    }
    // The connections kind ends holding 20: 20 made, one closed, one made again. That matches the
    // kernel's count, so refused opens left nothing open.
    EXPECT_EQ(service.kernel->GetStatus(service.kernel->GetDacs()[0])->openConnections,
              static_cast<int>(options.maxHeldPerKind));

    // The limit is the session's: another client is served in full.
    auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(m_endpoint));
    ScopedDefaultBackend installed(backend);
    DacWatcher watcher;
    ASSERT_TRUE(watcher.WaitForPublished(1));
    ASSERT_EQ(watcher.Open(watcher.Published()[0]), kStatusSuccess);
    watcher.Close();
    backend->Stop();
}

TEST_F(SimServiceWireTest, NoticesOfRegistrationsNoSessionAwaitsAreNotHeld)
{
    InProcessService service(m_endpoint);
    const sim::DacId dac = service.kernel->PlugNew();
    // Registrations the service never handed out: with no RegisterMatching of a session under
    // way, nobody can claim their notices, so none is held (the bound on those held while one
    // is under way is the session table's, tested there).
    for (int i = 0; i < 50; ++i)
        service.kernel->RegisterMatching({kServiceClass, MatchingNotice::Publish});
    for (int i = 0; i < 20; ++i)
    {
        service.kernel->Unplug(dac);
        service.kernel->Plug(dac);
    }
    EXPECT_EQ(service.service->PendingNoticeCount(), 0u);
}
