// The simulator service's request handling, driven the way its clients drive it: one
// service (the real SimService, SimSession and SimSessionTable over socket pairs) and up to
// three client sessions at a time, with requests of every kind decoded from the input. Ids
// are taken from what the session was handed, what another (or an ended) session holds, or
// anywhere; sessions end at any point, DACs are plugged and unplugged between requests, and
// transcripts are asked for at paths that must and must not be written.
//
// After every request: it got exactly one answer (none when its session had ended); a
// session never reaches an object it was not given (a request naming one is refused, and a
// method call on it never gets to the DAC); every notice goes to the session whose
// registration or connection it is; no session holds more than its limit. After every
// input: once all sessions have ended the service holds nothing of theirs (no session, no
// held notice, no entry reference, nothing in the kernel), and a fresh session can still
// plug, match, open and call a DAC.
//
// The input is read with FuzzedDataProvider: the steps and their numbers from the end, byte
// strings (payloads, class names, structures) from the front; the seeds are written so.
//
// Speed: a fuzzer finds little at a hundred inputs a second, so what does not belong to one
// input outlives it. Session sockets are served by threads made once (a session's socket
// must be served beside its requests, which this thread makes and serves itself, on a socket
// pair of its own per request); the firmware image of the DACs is made once; each input
// gets a new kernel and service, which without the image cost little.

#include "FuzzSupport.h"
#include "ipc/ServiceEndpoint.h"
#include "ipc/UnixSocket.h"
#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"
#include "protocol/DacProtocol.h"
#include "sim/FirmwareImage.h"
#include "sim/MethodShape.h"
#include "sim/SimKernel.h"
#include "simservice/SimService.h"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A broken property names its line before it aborts, so a crash input says what it broke.
#define SESSIONS_REQUIRE(condition)                                                                \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            std::fprintf(stderr, "sim_sessions: property at line %d broken: %s\n", __LINE__,       \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
using ipc::UnixSocket;
using ipc::WireChannel;
using ipc::WireProtocol;
using ipc::WireReader;
using ipc::WireWriter;
using platform::BackendId;

namespace
{
constexpr std::size_t kHeldLimit = 3;
constexpr std::size_t kSessions = 3;
constexpr int kMaxSessionsPerInput = 8;
constexpr std::size_t kMaxSteps = 400;
constexpr int kWelcomeWaitMs = 10000; // a bound for a hang only; the welcome comes at once

// The input: numbers from the end, byte strings from the front; zeros once it is used up.
using Input = FuzzedDataProvider;

std::uint8_t Byte(Input& in)
{
    return in.ConsumeIntegral<std::uint8_t>();
}

std::uint64_t Number(Input& in)
{
    return in.ConsumeIntegral<std::uint64_t>();
}

// Up to most bytes: the count from the end, the bytes from the front.
std::vector<std::uint8_t> SomeBytes(Input& in, std::size_t most)
{
    return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, most));
}

// What a session was handed: the objects it may name.
struct Held
{
    std::set<BackendId> entries;
    std::set<BackendId> registrations;
    std::set<BackendId> ports;
    std::set<BackendId> connections;
};
using HeldSet = std::set<BackendId> Held::*;

// One client process of the service.
struct Client
{
    bool open = false;
    WireChannel notices; // the session's own socket, our end
    bool served = false; // a session server serves its end
    std::uint64_t id = 0;
    std::uint64_t token = 0;
    Held held;
    std::uint32_t sequence = 1;
};

// Scratch folder of this process for the transcript paths: a file that exists, a link to it,
// and (when running as root) a folder of another user.
class Paths
{
public:
    Paths()
    {
        const char* const base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") +
                              "/vuxa-fuzz-sessions-XXXXXX";
        SESSIONS_REQUIRE(::mkdtemp(pattern.data()) != nullptr);
        m_root = pattern;
        std::ofstream(Existing()) << "keep\n";
        SESSIONS_REQUIRE(::symlink(Existing().c_str(), Link().c_str()) == 0);
        if (::geteuid() == 0)
        {
            m_foreign = m_root + "/foreign";
            SESSIONS_REQUIRE(::mkdir(m_foreign.c_str(), 0777) == 0);
            SESSIONS_REQUIRE(::chown(m_foreign.c_str(), 65534, 65534) == 0);
        }
        else
        {
            m_foreign = "/";
        }
    }
    ~Paths()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    const std::string& Root() const { return m_root; }
    std::string Existing() const { return m_root + "/existing"; }
    std::string Link() const { return m_root + "/link"; }
    const std::string& Foreign() const { return m_foreign; }

private:
    std::string m_root;
    std::string m_foreign;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

// Serves the session sockets of every input, one slot per client, on threads made once: a
// session's own socket is served for as long as it is open, beside its requests.
class SessionServers
{
public:
    SessionServers()
    {
        for (Slot& slot : m_slots)
            slot.thread = std::thread([&slot] { Run(slot); });
    }
    ~SessionServers()
    {
        for (Slot& slot : m_slots)
        {
            {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.quit = true;
            }
            slot.changed.notify_all();
            slot.thread.join();
        }
    }
    SessionServers(const SessionServers&) = delete;
    SessionServers& operator=(const SessionServers&) = delete;

    // The service serves the socket on the slot's thread, as it serves an accepted client.
    void Serve(std::size_t slot, sim::SimService& service, UnixSocket socket)
    {
        Slot& it = m_slots[slot];
        {
            std::lock_guard<std::mutex> lock(it.mutex);
            SESSIONS_REQUIRE(it.service == nullptr);
            it.service = &service;
            it.socket = std::move(socket);
        }
        it.changed.notify_all();
    }

    // Until the slot's socket has been served to its end.
    void Wait(std::size_t slot)
    {
        Slot& it = m_slots[slot];
        std::unique_lock<std::mutex> lock(it.mutex);
        it.changed.wait(lock, [&it] { return it.service == nullptr; });
    }

private:
    struct Slot
    {
        std::mutex mutex;
        std::condition_variable changed;
        sim::SimService* service = nullptr; // while a socket is handed over or served
        UnixSocket socket;
        bool quit = false;
        std::thread thread;
    };

    static void Run(Slot& slot)
    {
        std::unique_lock<std::mutex> lock(slot.mutex);
        for (;;)
        {
            slot.changed.wait(lock, [&slot] { return slot.quit || slot.service != nullptr; });
            if (slot.quit)
                return;
            UnixSocket socket = std::move(slot.socket);
            sim::SimService* const service = slot.service;
            lock.unlock();
            service->ServeConnected(std::move(socket));
            lock.lock();
            slot.service = nullptr;
            slot.changed.notify_all();
        }
    }

    std::array<Slot, kSessions> m_slots;
};

// The image every simulated DAC starts with, made once.
sim::DacConfig FuzzDac(const char* serial)
{
    static const std::vector<std::uint8_t> image =
        sim::MakeFirmwareImage(sim::DacConfig{}.firmwareVersion);
    sim::DacConfig config;
    config.serial = serial;
    config.firmwareImage = image;
    return config;
}

class Harness
{
public:
    Harness(const Paths& paths, SessionServers& servers)
        : m_paths(paths), m_servers(servers), m_kernel(std::make_shared<sim::SimKernel>()),
          m_service(m_kernel, Options())
    {
        m_dacs[0] = m_kernel->PlugNew(FuzzDac("ZP33-000001"));
        m_dacs[1] = m_kernel->AddDac(FuzzDac("ZP33-000002"));
    }

    ~Harness()
    {
        for (Client& client : m_clients)
            Close(client);
        m_service.Control(TranscriptRequest(""));
        for (const std::string& path : m_made)
            ::unlink(path.c_str());
    }

    void Run(Input& in)
    {
        for (std::size_t step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step)
        {
            Step(in);
            DrainReadable();
        }
        for (Client& client : m_clients)
            Close(client);
        CheckNothingHeld();
        CheckFreshSession();
        CheckNothingHeld();
    }

private:
    static sim::SimService::Options Options()
    {
        sim::SimService::Options options;
        // Never the user's endpoint: the service is only ever served socket pairs here.
        options.endpoint = ipc::ServiceEndpoint("/nonexistent/vuxa-fuzz/service.sock");
        options.maxHeldPerKind = kHeldLimit;
        return options;
    }

    void Step(Input& in)
    {
        const std::uint8_t what = Byte(in);
        Client& client = m_clients[Byte(in) % kSessions];
        switch (what % 8)
        {
        case 0:
            Open(client);
            return;
        case 1:
            Close(client);
            return;
        case 2:
        {
            const sim::DacId dac = m_dacs[Byte(in) % 2];
            if (!m_kernel->Unplug(dac))
                m_kernel->Plug(dac);
            return;
        }
        case 3:
            Transcript(in);
            return;
        case 4:
            Forged(in, client);
            return;
        default:
            Request(in, client);
            return;
        }
    }

    // ---- sessions ------------------------------------------------------------------------

    std::size_t Slot(const Client& client) const
    {
        return static_cast<std::size_t>(&client - m_clients);
    }

    void Open(Client& client)
    {
        if (client.open || m_opened >= kMaxSessionsPerInput)
            return;
        ++m_opened;
        auto pair = UnixSocket::Pair();
        SESSIONS_REQUIRE(pair.has_value());
        auto& [mine, theirs] = *pair;
        client = Client{};
        client.notices = WireChannel(std::move(mine));
        m_servers.Serve(Slot(client), m_service, std::move(theirs));
        client.served = true;
        WireWriter hello = WireProtocol::Begin(WireProtocol::OpOpenSession, 7);
        WireProtocol::Write(hello, WireProtocol::OpOpenSession, WireProtocol::Hello{});
        SESSIONS_REQUIRE(bool(client.notices.Write(hello.Data())));
        const auto payload = client.notices.ReadWithin(kWelcomeWaitMs);
        SESSIONS_REQUIRE(bool(payload));
        WireReader reply(*payload);
        WireProtocol::Header header;
        WireProtocol::Welcome welcome;
        SESSIONS_REQUIRE(WireProtocol::ReadHeader(reply, header) &&
                         header.op == (WireProtocol::OpOpenSession | WireProtocol::kReplyFlag) &&
                         header.sequence == 7 && WireProtocol::Read(reply, welcome) &&
                         welcome.status == platform::kStatusSuccess);
        client.id = welcome.session;
        client.token = welcome.token;
        client.open = true;
        m_ended.push_back({client.id, client.token});
    }

    static std::vector<std::uint8_t> AttachHello(std::uint64_t session, std::uint64_t token)
    {
        WireWriter hello = WireProtocol::Begin(WireProtocol::OpAttachCalls, 1);
        WireProtocol::Write(
            hello, WireProtocol::OpAttachCalls,
            WireProtocol::Hello{WireProtocol::kMagic, WireProtocol::kVersion, session, token});
        return hello.Take();
    }

    // The client process ends: its session socket closes, the service ends the session.
    void Close(Client& client)
    {
        if (!client.served)
            return;
        Drain(client);
        client.notices.Socket().Shutdown();
        m_servers.Wait(Slot(client));
        client.served = false;
        client.open = false;
        m_retired.push_back(client.held);
        std::size_t open = 0;
        for (const Client& other : m_clients)
            open += other.open ? 1 : 0;
        SESSIONS_REQUIRE(m_service.SessionCount() == open);
    }

    // Drains the sessions whose sockets hold notices: one poll for all of them, as most steps
    // send none.
    void DrainReadable()
    {
        std::array<pollfd, kSessions> fds{};
        std::array<Client*, kSessions> clients{};
        nfds_t count = 0;
        for (Client& client : m_clients)
        {
            if (!client.open)
                continue;
            fds[count] = pollfd{client.notices.Socket().Fd(), POLLIN, 0};
            clients[count++] = &client;
        }
        if (count == 0 || ::poll(fds.data(), count, 0) <= 0)
            return;
        for (nfds_t i = 0; i < count; ++i)
            if (fds[i].revents != 0)
                Drain(*clients[i]);
    }

    // Takes every notice waiting on the session's socket; each must be the session's own.
    void Drain(Client& client)
    {
        if (!client.open)
            return;
        for (auto payload = client.notices.Read(0); payload; payload = client.notices.Read(0))
        {
            WireReader in(*payload);
            WireProtocol::Header header;
            SESSIONS_REQUIRE(WireProtocol::ReadHeader(in, header) && header.sequence == 0);
            if (header.op == WireProtocol::OpServiceNotice)
            {
                platform::ServiceNotice notice;
                SESSIONS_REQUIRE(WireProtocol::Read(in, notice));
                SESSIONS_REQUIRE(client.held.registrations.count(notice.registration) != 0);
                client.held.entries.insert(notice.services.begin(), notice.services.end());
            }
            else
            {
                platform::QueueNotice notice;
                SESSIONS_REQUIRE(header.op == WireProtocol::OpQueueNotice &&
                                 WireProtocol::Read(in, notice));
                SESSIONS_REQUIRE(client.held.connections.count(notice.connection) != 0);
            }
        }
    }

    // ---- calls ---------------------------------------------------------------------------

    // Attaches a call channel to a session (by id and token), sends one payload on it and ends
    // it, and serves it on this thread; returns every frame that came back before the service
    // closed the channel. (A channel per request keeps the run on one thread: no hand-over to
    // a serving thread per request, which a busy machine makes slow.) The service has closed
    // its end when ServeConnected returns, so the reads below never wait.
    std::vector<std::vector<std::uint8_t>> Send(std::uint64_t session, std::uint64_t token,
                                                const std::vector<std::uint8_t>& payload)
    {
        auto pair = UnixSocket::Pair();
        SESSIONS_REQUIRE(pair.has_value());
        auto& [mine, theirs] = *pair;
        WireChannel channel(std::move(mine));
        SESSIONS_REQUIRE(bool(channel.Write(AttachHello(session, token))));
        SESSIONS_REQUIRE(bool(channel.Write(payload)));
        ::shutdown(channel.Socket().Fd(), SHUT_WR);
        m_service.ServeConnected(std::move(theirs));
        std::vector<std::vector<std::uint8_t>> frames;
        for (auto frame = channel.Read(-1); frame; frame = channel.Read(-1))
            frames.push_back(std::move(*frame));
        return frames;
    }

    static void ExpectWelcome(const std::vector<std::uint8_t>& frame)
    {
        WireReader in(frame);
        WireProtocol::Header header;
        WireProtocol::Welcome welcome;
        SESSIONS_REQUIRE(WireProtocol::ReadHeader(in, header) &&
                         header.op == (WireProtocol::OpAttachCalls | WireProtocol::kReplyFlag) &&
                         WireProtocol::Read(in, welcome) &&
                         welcome.status == platform::kStatusSuccess);
    }

    // One request of a session: exactly one answer, decoded strictly as the reply of its
    // kind, while the session is open; none once it has ended.
    template <typename Request, typename Reply>
    bool Call(Client& client, std::uint16_t op, const Request& request, Reply& reply)
    {
        const std::uint32_t sequence = client.sequence++;
        WireWriter out = WireProtocol::Begin(op, sequence);
        WireProtocol::Write(out, request);
        const auto frames = Send(client.id, client.token, out.Data());
        if (!client.open)
        {
            // An ended session: a channel attached with its id and token is closed unanswered.
            SESSIONS_REQUIRE(frames.empty());
            return false;
        }
        SESSIONS_REQUIRE(frames.size() == 2);
        ExpectWelcome(frames[0]);
        WireReader in(frames[1]);
        WireProtocol::Header header;
        SESSIONS_REQUIRE(WireProtocol::ReadHeader(in, header) &&
                         header.op == (op | WireProtocol::kReplyFlag) &&
                         header.sequence == sequence);
        SESSIONS_REQUIRE(WireProtocol::Read(in, reply));
        return true;
    }

    // A call channel with another session's id, a wrong token or an ended session's: the
    // service closes it unanswered; or a frame that is no whole request on a true channel:
    // the service drops the channel after its welcome, without an answer.
    void Forged(Input& in, Client& client)
    {
        const std::uint8_t how = Byte(in);
        const std::vector<std::uint8_t> payload = SomeBytes(in, 64);
        std::uint64_t id = client.id;
        std::uint64_t token = client.token ^ (std::uint64_t{1} << (how % 64));
        switch (how % 4)
        {
        case 0:
        {
            // Well-formed requests take the path above, where what they hand out is known.
            if (!client.open || payload.empty() || IsRequest(payload))
                return;
            const auto frames = Send(client.id, client.token, payload);
            SESSIONS_REQUIRE(frames.size() == 1);
            ExpectWelcome(frames[0]);
            return;
        }
        case 1:
        {
            // An ended session with its own token: refused once it has ended.
            if (m_ended.empty())
                return;
            const auto& [endedId, endedToken] = m_ended[Byte(in) % m_ended.size()];
            for (const Client& other : m_clients)
                if (other.open && other.id == endedId)
                    return;
            id = endedId;
            token = endedToken;
            break;
        }
        case 2:
            break; // the session's own id with a token one bit off
        default:
            id = Number(in);
            token = Number(in);
            for (const Client& other : m_clients)
                if (other.open && other.id == id && other.token == token)
                    return;
            break;
        }
        WireWriter out = WireProtocol::Begin(WireProtocol::OpMatchServices, 1);
        WireProtocol::Write(out, platform::MatchServicesRequest{sim::SimKernel::kServiceClass});
        SESSIONS_REQUIRE(Send(id, token, out.Data()).empty());
    }

    template <typename Request> static bool Decodes(WireReader& in)
    {
        Request request;
        return WireProtocol::Read(in, request);
    }

    // Whether the payload is one whole backend request, as the service decodes it.
    static bool IsRequest(const std::vector<std::uint8_t>& payload)
    {
        using namespace platform;
        using namespace ipc;
        WireReader in(payload);
        WireProtocol::Header header;
        if (!WireProtocol::ReadHeader(in, header))
            return false;
        switch (header.op)
        {
        case WireProtocol::OpMatchServices:
            return Decodes<MatchServicesRequest>(in);
        case WireProtocol::OpRegisterMatching:
            return Decodes<RegisterMatchingRequest>(in);
        case WireProtocol::OpUnregisterMatching:
            return Decodes<UnregisterMatchingRequest>(in);
        case WireProtocol::OpGetParentEntry:
            return Decodes<ParentRequest>(in);
        case WireProtocol::OpGetProperty:
            return Decodes<PropertyRequest>(in);
        case WireProtocol::OpReleaseEntry:
            return Decodes<ReleaseEntryRequest>(in);
        case WireProtocol::OpAllocatePort:
            return Decodes<AllocatePortRequest>(in);
        case WireProtocol::OpDestroyPort:
            return Decodes<DestroyPortRequest>(in);
        case WireProtocol::OpOpenService:
            return Decodes<OpenServiceRequest>(in);
        case WireProtocol::OpCloseConnection:
            return Decodes<CloseConnectionRequest>(in);
        case WireProtocol::OpSetNotificationPort:
            return Decodes<SetNotificationPortRequest>(in);
        case WireProtocol::OpMapMemory:
            return Decodes<MapMemoryRequest>(in);
        case WireProtocol::OpCallMethod:
            return Decodes<CallMethodRequest>(in);
        default:
            return false;
        }
    }

    // An id for a request: one the session holds, one another session holds or held, any id
    // seen so far, or any number.
    BackendId PickId(Input& in, const Client& client, HeldSet set)
    {
        const std::uint8_t how = Byte(in);
        const std::uint8_t index = Byte(in);
        auto nth = [index](const std::set<BackendId>& ids) -> BackendId
        {
            if (ids.empty())
                return index;
            return *std::next(ids.begin(), static_cast<std::ptrdiff_t>(index % ids.size()));
        };
        switch (how % 4)
        {
        case 0:
            return nth(client.held.*set);
        case 1:
        {
            std::set<BackendId> others;
            for (const Client& other : m_clients)
                if (&other != &client)
                    others.insert((other.held.*set).begin(), (other.held.*set).end());
            for (const Held& retired : m_retired)
                others.insert((retired.*set).begin(), (retired.*set).end());
            return nth(others);
        }
        case 2:
            return nth(m_seen);
        default:
            // Ids above the backend's range are no whole request; raw frames cover those.
            return how < 128 ? index : Number(in) & WireProtocol::kMaxServerId;
        }
    }

    void Saw(const std::vector<BackendId>& ids) { m_seen.insert(ids.begin(), ids.end()); }

    // Adds what a reply handed to the session; a session never holds more than its limit.
    static void Hand(Client& client, HeldSet set, const std::vector<BackendId>& ids)
    {
        (client.held.*set).insert(ids.begin(), ids.end());
        if (set != &Held::entries)
            SESSIONS_REQUIRE((client.held.*set).size() <= kHeldLimit);
    }

    static bool Holds(const Client& client, HeldSet set, BackendId id)
    {
        return (client.held.*set).count(id) != 0;
    }

    static std::string ClassName(Input& in)
    {
        switch (Byte(in) % 4)
        {
        case 0:
        case 1:
            return sim::SimKernel::kServiceClass;
        case 2:
            return "IOUSBDevice";
        default:
        {
            const auto bytes = SomeBytes(in, 16);
            return std::string(bytes.begin(), bytes.end());
        }
        }
    }

    void Request(Input& in, Client& client)
    {
        using namespace platform;
        using namespace ipc;
        const std::uint8_t kind = Byte(in);
        switch (kind % 13)
        {
        case 0:
        {
            MatchServicesReply reply;
            if (Call(client, WireProtocol::OpMatchServices, MatchServicesRequest{ClassName(in)},
                     reply) &&
                reply.status == kStatusSuccess)
            {
                Hand(client, &Held::entries, reply.services);
                Saw(reply.services);
            }
            return;
        }
        case 1:
        {
            RegisterMatchingRequest request{ClassName(in), Byte(in) % 2 == 0
                                                               ? MatchingNotice::Publish
                                                               : MatchingNotice::Terminate};
            RegisterMatchingReply reply;
            if (Call(client, WireProtocol::OpRegisterMatching, request, reply) &&
                reply.status == kStatusSuccess)
            {
                Hand(client, &Held::registrations, {reply.registration});
                Hand(client, &Held::entries, reply.initial);
                Saw({reply.registration});
                Saw(reply.initial);
            }
            return;
        }
        case 2:
        {
            const BackendId id = PickId(in, client, &Held::registrations);
            StatusReply reply;
            if (!Call(client, WireProtocol::OpUnregisterMatching, UnregisterMatchingRequest{id},
                      reply))
                return;
            SESSIONS_REQUIRE(Holds(client, &Held::registrations, id) ==
                             (reply.status == kStatusSuccess));
            client.held.registrations.erase(id);
            return;
        }
        case 3:
        {
            const BackendId id = PickId(in, client, &Held::entries);
            ParentReply reply;
            if (!Call(client, WireProtocol::OpGetParentEntry,
                      ParentRequest{id, Byte(in) % 4 != 0 ? "IOService" : "IOPower"}, reply) ||
                reply.status != kStatusSuccess)
                return;
            SESSIONS_REQUIRE(Holds(client, &Held::entries, id));
            Hand(client, &Held::entries, {reply.parent});
            Saw({reply.parent});
            return;
        }
        case 4:
        {
            static const char* const keys[] = {"idVendor",          "idProduct",
                                               "USB Serial Number", "USB Vendor Name",
                                               "USB Product Name",  "other"};
            const BackendId id = PickId(in, client, &Held::entries);
            PropertyReply reply;
            if (Call(client, WireProtocol::OpGetProperty,
                     PropertyRequest{id, keys[Byte(in) % std::size(keys)]}, reply))
                SESSIONS_REQUIRE(!reply.value || Holds(client, &Held::entries, id));
            return;
        }
        case 5:
        {
            const BackendId id = PickId(in, client, &Held::entries);
            StatusReply reply;
            if (!Call(client, WireProtocol::OpReleaseEntry, ReleaseEntryRequest{id}, reply))
                return;
            SESSIONS_REQUIRE(Holds(client, &Held::entries, id) == (reply.status == kStatusSuccess));
            client.held.entries.erase(id);
            return;
        }
        case 6:
        {
            AllocatePortReply reply;
            if (Call(client, WireProtocol::OpAllocatePort,
                     AllocatePortRequest{Byte(in) % 2 == 0 ? PortKind::DataQueue
                                                           : PortKind::ServiceNotification},
                     reply) &&
                reply.status == kStatusSuccess)
            {
                Hand(client, &Held::ports, {reply.port});
                Saw({reply.port});
            }
            return;
        }
        case 7:
        {
            const BackendId id = PickId(in, client, &Held::ports);
            StatusReply reply;
            if (!Call(client, WireProtocol::OpDestroyPort, DestroyPortRequest{id}, reply))
                return;
            SESSIONS_REQUIRE(Holds(client, &Held::ports, id) == (reply.status == kStatusSuccess));
            client.held.ports.erase(id);
            return;
        }
        case 8:
        {
            const BackendId id = PickId(in, client, &Held::entries);
            const std::uint32_t type = Byte(in) % 4 == 0 ? Byte(in) : protocol::kUserClientType;
            OpenServiceReply reply;
            if (!Call(client, WireProtocol::OpOpenService, OpenServiceRequest{id, type}, reply) ||
                reply.status != kStatusSuccess)
                return;
            SESSIONS_REQUIRE(Holds(client, &Held::entries, id));
            Hand(client, &Held::connections, {reply.connection});
            Saw({reply.connection});
            return;
        }
        case 9:
        {
            const BackendId id = PickId(in, client, &Held::connections);
            StatusReply reply;
            if (!Call(client, WireProtocol::OpCloseConnection, CloseConnectionRequest{id}, reply))
                return;
            // A failed close of a held connection still closes it.
            SESSIONS_REQUIRE(Holds(client, &Held::connections, id) ||
                             reply.status != kStatusSuccess);
            client.held.connections.erase(id);
            return;
        }
        case 10:
        {
            SetNotificationPortRequest request;
            request.connection = PickId(in, client, &Held::connections);
            request.port = PickId(in, client, &Held::ports);
            request.reference = Byte(in);
            StatusReply reply;
            if (Call(client, WireProtocol::OpSetNotificationPort, request, reply) &&
                reply.status == kStatusSuccess)
                SESSIONS_REQUIRE(Holds(client, &Held::connections, request.connection) &&
                                 Holds(client, &Held::ports, request.port));
            return;
        }
        case 11:
        {
            MapMemoryRequest request{PickId(in, client, &Held::connections), 0, Byte(in) % 4 != 0};
            StatusReply reply;
            if (Call(client, WireProtocol::OpMapMemory, request, reply) &&
                reply.status == kStatusSuccess)
                SESSIONS_REQUIRE(Holds(client, &Held::connections, request.connection));
            return;
        }
        default:
            CallMethod(in, client);
            return;
        }
    }

    // A method call, mostly of the selector's own shape so that it reaches the DAC; one on a
    // connection the session was not given never does.
    void CallMethod(Input& in, Client& client)
    {
        using namespace platform;
        using namespace ipc;
        CallMethodRequest request;
        request.connection = PickId(in, client, &Held::connections);
        request.selector = Byte(in) % 32;
        sim::MethodShape shape;
        if (Byte(in) % 4 != 0 && sim::MethodShape::ForSelector(request.selector, shape))
        {
            for (std::uint32_t i = 0; i < shape.scalarsIn; ++i)
                request.scalarInput.push_back(Byte(in));
            request.scalarOutputCapacity = shape.scalarsOut;
            if (shape.structureIn == sim::MethodShape::Structure::Message)
            {
                // A custom message: its type, then the body (a data byte or a command).
                static const std::uint32_t types[] = {protocol::kMessageDataByte,
                                                      protocol::kMessageCommand,
                                                      protocol::kMessageDriverVersion};
                const std::uint32_t type = types[Byte(in) % std::size(types)];
                request.structureInput = {static_cast<std::uint8_t>(type),
                                          static_cast<std::uint8_t>(type >> 8), 0, 0, Byte(in)};
                request.structureOutputCapacity = protocol::kMessageSize;
            }
            else
            {
                if (shape.structureIn != sim::MethodShape::Structure::None)
                    request.structureInput.assign(shape.structureInSize * (1 + Byte(in) % 2),
                                                  Byte(in));
                request.structureOutputCapacity =
                    shape.structureOut == sim::MethodShape::Structure::None
                        ? 0
                        : std::max<std::size_t>(shape.structureOutSize,
                                                request.structureInput.size()) *
                              2;
            }
        }
        else
        {
            for (std::uint8_t i = Byte(in) % 4; i > 0; --i)
                request.scalarInput.push_back(Number(in));
            request.structureInput = SomeBytes(in, 32);
            request.scalarOutputCapacity = Byte(in) % 4;
            request.structureOutputCapacity = Byte(in) * 16u;
        }

        m_kernel->ClearCallLog(); // so the log holds this call's record, if any
        CallMethodReply reply;
        if (!Call(client, WireProtocol::OpCallMethod, request, reply))
            return;
        if (!Holds(client, &Held::connections, request.connection))
        {
            SESSIONS_REQUIRE(reply.status != kStatusSuccess);
            SESSIONS_REQUIRE(m_kernel->GetCallLog().empty());
        }
    }

    // ---- transcripts ---------------------------------------------------------------------

    static sim::SimControlProtocol::Request TranscriptRequest(const std::string& path)
    {
        sim::SimControlProtocol::Request request;
        request.op = sim::SimControlProtocol::OpTranscript;
        request.text = path;
        return request;
    }

    // A transcript goes only to a new file in a folder of the service's user; nothing that
    // exists is changed.
    void Transcript(Input& in)
    {
        const std::string name = "t-" + std::to_string(m_made.size());
        std::string path;
        bool allowed = false;
        switch (Byte(in) % 8)
        {
        case 0:
            path = m_paths.Root() + "/" + name;
            allowed = true;
            m_made.push_back(path);
            break;
        case 1:
            path = m_paths.Existing();
            break;
        case 2:
            path = m_paths.Link();
            break;
        case 3:
            path = m_paths.Foreign() + "/" + name;
            break;
        case 4:
            path = name; // relative
            break;
        case 5:
            path = m_paths.Root();
            break;
        case 6:
            path = m_paths.Root() + "/missing/" + name;
            break;
        default:
            allowed = true; // off
            break;
        }
        const bool existed = !path.empty() && Exists(path);
        const auto reply = m_service.Control(TranscriptRequest(path));
        SESSIONS_REQUIRE(reply.ok == allowed);
        if (!allowed && !existed)
            SESSIONS_REQUIRE(!Exists(path));
        SESSIONS_REQUIRE(ReadText(m_paths.Existing()) == "keep\n");
    }

    // ---- after the input -----------------------------------------------------------------

    void CheckNothingHeld()
    {
        SESSIONS_REQUIRE(m_service.SessionCount() == 0);
        SESSIONS_REQUIRE(m_service.PendingNoticeCount() == 0);
        SESSIONS_REQUIRE(m_service.HeldEntryCount() == 0);
        const sim::SimKernel::HeldObjects held = m_kernel->GetHeldObjects();
        SESSIONS_REQUIRE(held.registrations == 0 && held.ports == 0 && held.connections == 0);
        for (const sim::DacId dac : m_dacs)
            SESSIONS_REQUIRE(m_kernel->GetStatus(dac)->openConnections == 0);
    }

    // Whatever the input did, a new client can still find a DAC, open it and call it.
    void CheckFreshSession()
    {
        using namespace platform;
        using namespace ipc;
        m_opened = 0;
        Client& client = m_clients[0];
        Open(client);
        SESSIONS_REQUIRE(client.open);
        if (!m_kernel->GetStatus(m_dacs[0])->plugged)
            SESSIONS_REQUIRE(m_kernel->Plug(m_dacs[0]));
        MatchServicesReply matched;
        SESSIONS_REQUIRE(Call(client, WireProtocol::OpMatchServices,
                              MatchServicesRequest{sim::SimKernel::kServiceClass}, matched));
        SESSIONS_REQUIRE(matched.status == kStatusSuccess && !matched.services.empty());
        OpenServiceReply opened;
        SESSIONS_REQUIRE(
            Call(client, WireProtocol::OpOpenService,
                 OpenServiceRequest{matched.services.front(), protocol::kUserClientType}, opened));
        SESSIONS_REQUIRE(opened.status == kStatusSuccess);
        CallMethodRequest request;
        request.connection = opened.connection;
        request.selector = protocol::kSelectorGetDriverInfo;
        request.structureOutputCapacity = protocol::kDriverInfoSize;
        CallMethodReply called;
        SESSIONS_REQUIRE(Call(client, WireProtocol::OpCallMethod, request, called));
        SESSIONS_REQUIRE(called.status == kStatusSuccess &&
                         called.structureOutput.size() == protocol::kDriverInfoSize);
        Close(client);
    }

    const Paths& m_paths;
    SessionServers& m_servers;
    std::shared_ptr<sim::SimKernel> m_kernel;
    sim::SimService m_service;
    sim::DacId m_dacs[2] = {};
    Client m_clients[kSessions];
    int m_opened = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ended; // every session's id, token
    std::vector<Held> m_retired;                                  // what ended sessions held
    std::set<BackendId> m_seen;
    std::vector<std::string> m_made;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Paths paths;
    static SessionServers servers;
    Input in(data, size);
    Harness harness(paths, servers);
    harness.Run(in);
    return 0;
}
