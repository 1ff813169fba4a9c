/*
 * Runs the simulator's service on a Unix socket, allowing one service per endpoint through a file
 * lock, and serves each accepted same-user client on its own thread. A client's first frame
 * decides its role. OpenSession keeps the socket as the notice channel of a new Session, which
 * records every id the process holds. OpenControl drives the simulated DACs. AttachCalls joins an
 * existing session by id and token and forwards kernel calls, checking that each id the client
 * names is one the session holds. The Router passes kernel notices to sessions by registration or
 * connection, and notices that arrive before their RegisterMatching reply is routed are buffered.
 * EndSession gives back everything a session held, and Stop joins every thread before the socket
 * and lock files are released.
 */
#include "sim/SimService.h"

#include "platform/WireChannel.h"
#include "platform/WireProtocol.h"
#include "sim/FirmwareImage.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim
{

using platform::BackendId;
using platform::WireChannel;
using platform::WireProtocol;
using platform::WireReader;
using platform::WireWriter;

namespace
{
// Bounds how long the accept loop blocks in Accept or waits for a leaving client, so a stop
// request or a finished client is noticed within about half a second.
constexpr int kReapIntervalMs = 500;
// Applied to a session socket: a notice write that cannot finish within two seconds counts as
// failed, and SendNotice then shuts that session's socket.
constexpr int kNoticeSendTimeoutMs = 2000;
// Notices held for registrations whose RegisterMatching has not returned, over all of them.
constexpr std::size_t kMaxEarlyNotices = 256;

// Builds a session token from two draws of std::random_device. With a 32-bit unsigned, the first
// draw fills the upper half and the second the lower half.
std::uint64_t RandomToken()
{
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Formats the low byte only, so 0x1234 gives "0x34". The eight-byte buffer holds the five
// characters this format can produce, terminator included.
std::string Hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value & 0xFFu);
    return text;
}
} // namespace

// One per OpenSession client. The sets list what the process holds, so EndSession can give each
// back. The id and token let call channels attach. The route tables keep the session only weakly
// (they call lock), so a session ends once its own thread and its call threads drop it.
struct SimService::Session
{
    std::uint64_t id = 0;
    std::uint64_t token = 0;

    // Guards closed, the four id sets and callFds. The notices pointer has its own writeMutex, so
    // a slow notice write never blocks call handling.
    std::mutex mutex; // everything below up to writeMutex
    // Set only by EndSession, under mutex, in the same step that empties the sets. After that,
    // Owns and Adopt refuse, so no id can be added that EndSession would not give back.
    bool closed = false;
    std::set<BackendId> entries;
    std::set<BackendId> registrations;
    std::set<BackendId> connections;
    std::set<BackendId> ports;
    // Sockets of the attached call channels. EndSession shuts them down so their blocking reads
    // end and their threads leave.
    std::set<int> callFds;

    // Serialises every write on the session socket: the welcome, and notices routed from kernel
    // threads.
    std::mutex writeMutex;
    WireChannel* notices = nullptr; // while the session's own thread serves it

    // Reports false once the session is closed, even for an id that was held before.
    bool Owns(const std::set<BackendId> Session::*set, BackendId id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !closed && (this->*set).count(id) != 0;
    }
    // Adds ids to a set; false when the session has ended meanwhile.
    bool Adopt(std::set<BackendId> Session::*set, const std::vector<BackendId>& ids)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A closed session's sets have already been emptied by EndSession. Adding ids now would
        // leave them held by nobody, so the caller drops the call channel instead.
        if (closed)
            return false;
        (this->*set).insert(ids.begin(), ids.end());
        return true;
    }

    enum class Adoption
    {
        Done,
        Closed, // the session has ended meanwhile
        Full    // the set holds its limit already
    };
    // Adds one id to a set that may hold at most limit ids.
    Adoption AdoptUpTo(std::set<BackendId> Session::*set, BackendId id, std::size_t limit)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return Adoption::Closed;
        if ((this->*set).size() >= limit)
            return Adoption::Full;
        (this->*set).insert(id);
        return Adoption::Done;
    }
    // Only a quick check made before asking the kernel. It ignores closed and can be overtaken by
    // another channel, so AdoptUpTo makes the final decision after the kernel call.
    bool IsFull(const std::set<BackendId> Session::*set, std::size_t limit)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return (this->*set).size() >= limit;
    }
};

// One accepted connection and the thread serving it. The thread sets done as its last step, so
// ReapClients can join a done client without waiting long.
struct SimService::Client
{
    WireChannel channel;
    std::thread thread;
    std::atomic<bool> done{false};
};

// The kernel holds this object rather than the service. After Detach, a notice from a kernel that
// outlives the service is dropped instead of reaching a destroyed service.
class SimService::Router final : public platform::NoticeSink
{
public:
    explicit Router(SimService& service) : m_service(&service) {}

    void Detach()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_service = nullptr;
    }
    void OnServiceNotice(const platform::ServiceNotice& notice) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_service != nullptr)
            m_service->RouteServiceNotice(notice);
    }
    void OnQueueNotice(const platform::QueueNotice& notice) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_service != nullptr)
            m_service->RouteQueueNotice(notice);
    }

private:
    // Held while a notice is routed, so Detach waits for one under way. Routing never calls
    // into the kernel, so this cannot close a cycle with the kernel's own locks.
    std::mutex m_mutex;
    SimService* m_service;
};

// ---- life --------------------------------------------------------------------------------

SimService::SimService(std::shared_ptr<SimKernel> kernel, Options options)
    : m_kernel(std::move(kernel)), m_options(std::move(options))
{
    // The router is built before it is attached, and it points at a fully constructed service, so
    // the first notice can already be routed.
    m_router = std::make_shared<Router>(*this);
    m_kernel->AttachNoticeSink(m_router);
}

SimService::~SimService()
{
    // Stop joins every thread first. Detach then waits for a notice that is still being routed.
    // Finally the call sink is cleared, because the transcript lambda installed by Control
    // captures this.
    Stop();
    m_router->Detach();
    m_kernel->SetCallSink(nullptr);
}

// The exclusive, non-blocking flock on the lock file makes a second service on the same endpoint
// fail at once. The descriptor stays open, and the lock held, until Stop.
bool SimService::Start(std::string& error)
{
    const platform::ServiceEndpoint& endpoint = m_options.endpoint;
    if (!endpoint.PrepareFolder(error))
        return false;
    m_lockFd = ::open(endpoint.LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0)
    {
        error = "cannot open " + endpoint.LockPath() + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0)
    {
        error = "a service is running already at " + endpoint.SocketPath();
        ::close(m_lockFd);
        m_lockFd = -1;
        return false;
    }
    // Holding the lock, any socket file left is a dead service's.
    ::unlink(endpoint.SocketPath().c_str());
    // Listening only starts after the stale socket file is unlinked, so the bind does not fail on
    // a path a dead service left behind.
    m_listener = platform::UnixSocket::Listen(endpoint.SocketPath(), error);
    if (!m_listener.IsValid())
    {
        ::close(m_lockFd);
        m_lockFd = -1;
        return false;
    }
    struct stat info
    {
    };
    // Records the inode of the socket file this service created. Stop then removes the path only
    // if it is still this file and not one a later service put there.
    if (::stat(endpoint.SocketPath().c_str(), &info) == 0)
        m_socketInode = info.st_ino;
    // The accept thread starts last, once the listener is valid.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// The flag is set under the mutex before notifying, so WaitUntilStopRequested cannot check the
// flag, miss the change and then sleep through the notification.
void SimService::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopFlag = true;
    }
    m_stopRequested.notify_all();
}

// Only waits for a request, from a control client's OpStop or from RequestStop. Shutting down is
// still left to Stop.
void SimService::WaitUntilStopRequested()
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    m_stopRequested.wait(lock, [this] { return m_stopFlag; });
}

void SimService::Stop()
{
    // exchange makes Stop run once: a second call, such as the one from the destructor, returns at
    // once.
    if (m_stopping.exchange(true))
        return;
    RequestStop();
    {
        // Wakes the accept loop when it waits for a free slot.
        std::lock_guard<std::mutex> lock(m_clientsMutex);
    }
    // Taking and releasing m_clientsMutex before notifying means the accept loop is either already
    // waiting, and gets woken, or has not yet checked its predicate, which will then see
    // m_stopping.
    m_clientLeft.notify_all();
    // Shutting down the listener makes a pending Accept return, so the accept thread leaves its
    // loop and can be joined. Joining it first guarantees no client is added while the others are
    // shut down.
    m_listener.Shutdown();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        // Each client's blocking Read(-1) returns once its socket is shut down. This includes the
        // loop ServeControl runs after OpStop, which waits for exactly this.
        for (const auto& client : m_clients)
            client->channel.Socket().Shutdown();
    }
    // all=true takes every client, finished or not, and joins its thread.
    ReapClients(true);
    if (m_listener.IsValid())
    {
        // Remove the socket only if it is still ours.
        struct stat info
        {
        };
        const std::string& path = m_options.endpoint.SocketPath();
        if (::stat(path.c_str(), &info) == 0 && info.st_ino == m_socketInode)
            ::unlink(path.c_str());
        m_listener.Close();
    }
    if (m_lockFd >= 0)
    {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    // The transcript closes only after every client thread has been joined.
    m_transcript.Close();
}

std::size_t SimService::SessionCount() const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_sessions.size();
}

// Counts only clients whose thread is still running. Finished clients that have not been reaped
// yet are left out here, but HasFreeSlot still counts them.
std::size_t SimService::ClientCount() const
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    std::size_t count = 0;
    for (const auto& client : m_clients)
        count += client->done ? 0 : 1;
    return count;
}

// The number of notices buffered for registrations whose RegisterMatching has not yet been routed.
std::size_t SimService::PendingNoticeCount() const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_earlyNoticeCount;
}

// ---- clients -----------------------------------------------------------------------------

bool SimService::HasFreeSlot() const
{
    // Finished clients that have not been reaped still count, so the accept loop reaps before
    // every check.
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    return m_clients.size() < m_options.maxClients;
}

void SimService::WaitForLeavingClient()
{
    std::unique_lock<std::mutex> lock(m_clientsMutex);
    // Wakes on a stop, on a finished client, or after kReapIntervalMs. The predicate looks at
    // done, so a notify sent before the wait began is not lost.
    m_clientLeft.wait_for(lock, std::chrono::milliseconds(kReapIntervalMs),
                          [this]
                          {
                              if (m_stopping)
                                  return true;
                              for (const auto& client : m_clients)
                                  if (client->done)
                                      return true;
                              return false;
                          });
}

void SimService::AcceptLoop()
{
    while (!m_stopping)
    {
        ReapClients(false);
        if (!HasFreeSlot())
        {
            // New clients wait in the listen queue rather than being turned away: every
            // client's frames are bounded in time, so a slot frees up.
            WaitForLeavingClient();
            continue;
        }
        // Accept times out so the loop comes back to check m_stopping and reap finished clients.
        platform::UnixSocket socket = m_listener.Accept(kReapIntervalMs);
        if (!socket.IsValid())
            continue;
        // Options.peerUid, when set, replaces the credential lookup on the socket. A peer is taken
        // only when its uid equals this process's effective uid, and a peer whose uid cannot be
        // read is refused.
        const std::optional<uid_t> peer =
            m_options.peerUid ? m_options.peerUid(socket) : socket.PeerUid();
        if (!peer || *peer != ::geteuid())
        {
            ++m_refusedPeers;
            continue; // another user's process: closed unanswered
        }
        // The lock is held across push_back and the thread start, so ref.thread is assigned before
        // any reaper can see the client. ref stays valid because the Client lives behind a
        // unique_ptr.
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        auto client = std::make_unique<Client>();
        client->channel = WireChannel(std::move(socket));
        client->channel.SetFrameTimeout(m_options.frameTimeoutMs);
        Client& ref = *client;
        m_clients.push_back(std::move(client));
        ref.thread = std::thread(
            [this, &ref]
            {
                // On return the socket is shut down, done is set, and the empty lock followed by
                // notify_all wakes WaitForLeavingClient without a lost wakeup, as in Stop.
                ServeClient(ref);
                // The peer learns at once; the descriptor closes when the thread is reaped.
                ref.channel.Socket().Shutdown();
                ref.done = true;
                {
                    std::lock_guard<std::mutex> lock(m_clientsMutex);
                }
                m_clientLeft.notify_all();
            });
    }
}

// Finished clients are moved out under the lock and joined outside it. Their threads take
// m_clientsMutex on their way out, so joining under the lock could wait on them for ever.
void SimService::ReapClients(bool all)
{
    std::list<std::unique_ptr<Client>> finished;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        for (auto it = m_clients.begin(); it != m_clients.end();)
        {
            if (all || (*it)->done)
            {
                finished.push_back(std::move(*it));
                it = m_clients.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (auto& client : finished)
        if (client->thread.joinable())
            client->thread.join();
}

void SimService::ServeClient(Client& client)
{
    WireChannel& channel = client.channel;
    std::vector<std::uint8_t> hello;
    // The first frame must arrive within helloTimeoutMs. On any malformed hello, wrong operation
    // or wrong version, this returns without answering, and the thread's wrapper then shuts the
    // socket.
    if (channel.ReadWithin(hello, m_options.helloTimeoutMs) != WireChannel::Result::Ok)
        return;
    WireReader in(hello);
    WireProtocol::Header header;
    WireProtocol::Hello fields;
    if (!WireProtocol::ReadHeader(in, header))
        return;
    if (header.op == WireProtocol::OpAttachCalls)
    {
        // The whole hello is passed on, because ServeCalls reads it again to get the session id
        // and token.
        ServeCalls(channel, header.sequence, hello);
        return;
    }
    if ((header.op != WireProtocol::OpOpenSession && header.op != WireProtocol::OpOpenControl) ||
        !WireProtocol::Read(in, header.op, fields) || fields.version != WireProtocol::kVersion)
        return;
    if (header.op == WireProtocol::OpOpenSession)
        ServeSession(channel, header.sequence);
    else
        ServeControl(channel, header.sequence);
}

// The session goes into m_sessions before the welcome is sent, so a call channel opened as soon as
// the client reads the welcome finds it.
void SimService::ServeSession(WireChannel& channel, std::uint32_t sequence)
{
    auto session = std::make_shared<Session>();
    session->token = RandomToken();
    session->notices = &channel;
    channel.Socket().SetSendTimeout(kNoticeSendTimeoutMs);
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        session->id = m_nextSession++;
        m_sessions[session->id] = session;
    }
    WireWriter reply =
        WireProtocol::Begin(WireProtocol::OpOpenSession | WireProtocol::kReplyFlag, sequence);
    WireProtocol::Write(
        reply, WireProtocol::Welcome{platform::kStatusSuccess, session->id, session->token});
    bool ok = false;
    {
        // Every write on this socket goes under writeMutex, because notices routed from kernel
        // threads use the same channel.
        std::lock_guard<std::mutex> lock(session->writeMutex);
        ok = channel.Write(reply.Data()) == WireChannel::Result::Ok;
    }
    // The owner sends nothing more on this socket: anything but its end is a fault.
    std::vector<std::uint8_t> ignored;
    // Any frame that arrives sets ok to false, so the body runs at most once. A read error or the
    // peer closing the socket also ends the loop, and in each case the session is ended.
    while (ok && !m_stopping && channel.Read(ignored, -1) == WireChannel::Result::Ok)
        ok = false;
    EndSession(session);
}

// Order matters. Notices stop first. closed is then set and the sets are emptied under the session
// mutex, so later calls find nothing to use. Call sockets are shut so their threads leave. Routes
// are removed so new notices find no session. The kernel is called last, outside every lock.
void SimService::EndSession(const std::shared_ptr<Session>& session)
{
    {
        std::lock_guard<std::mutex> lock(session->writeMutex);
        session->notices = nullptr;
    }
    std::set<BackendId> entries, registrations, connections, ports;
    {
        std::lock_guard<std::mutex> lock(session->mutex);
        session->closed = true;
        // shutdown rather than close: the descriptor belongs to the call channel's Client and is
        // closed when that client is reaped.
        for (const int fd : session->callFds)
            ::shutdown(fd, SHUT_RDWR);
        entries.swap(session->entries);
        registrations.swap(session->registrations);
        connections.swap(session->connections);
        ports.swap(session->ports);
    }
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        m_sessions.erase(session->id);
        for (const BackendId id : registrations)
            m_sessionByRegistration.erase(id);
        for (const BackendId id : connections)
            m_sessionByConnection.erase(id);
    }
    // What a process leaves behind when it ends: its user clients close, its registrations
    // and ports go, its references are given back.
    for (const BackendId id : connections)
        m_kernel->CloseConnection({id});
    for (const BackendId id : registrations)
        m_kernel->UnregisterMatching({id});
    for (const BackendId id : ports)
        m_kernel->DestroyPort({id});
    for (const BackendId id : entries)
        m_kernel->ReleaseEntry({id});
}

// Attaches a call channel to a session only when both the session id and its token match. A
// matching id without the token gets no reply, and the socket is closed.
void SimService::ServeCalls(WireChannel& channel, std::uint32_t sequence,
                            const std::vector<std::uint8_t>& hello)
{
    WireReader in(hello);
    WireProtocol::Header header;
    WireProtocol::Hello fields;
    if (!WireProtocol::ReadHeader(in, header) ||
        !WireProtocol::Read(in, WireProtocol::OpAttachCalls, fields) ||
        fields.version != WireProtocol::kVersion)
        return;
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        auto found = m_sessions.find(fields.session);
        if (found != m_sessions.end() && found->second->token == fields.token)
            session = found->second;
    }
    if (session == nullptr)
        return;
    const int fd = channel.Socket().Fd();
    {
        std::lock_guard<std::mutex> lock(session->mutex);
        // The closed check and the insertion use the same mutex as EndSession. Either the fd is
        // added in time for EndSession to shut it down, or the attach is refused.
        if (session->closed)
            return;
        session->callFds.insert(fd);
    }
    WireWriter welcome =
        WireProtocol::Begin(WireProtocol::OpAttachCalls | WireProtocol::kReplyFlag, sequence);
    WireProtocol::Write(welcome, WireProtocol::Welcome{});
    bool ok = channel.Write(welcome.Data()) == WireChannel::Result::Ok;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> reply;
    // One request and one reply at a time. A false result from HandleCall, a failed write, or the
    // peer closing the socket ends the channel.
    while (ok && !m_stopping && channel.Read(payload, -1) == WireChannel::Result::Ok)
    {
        ok =
            HandleCall(*session, payload, reply) && channel.Write(reply) == WireChannel::Result::Ok;
    }
    // The fd is removed before the thread leaves, so EndSession never shuts a descriptor that the
    // reaper may already have closed and the system reused.
    std::lock_guard<std::mutex> lock(session->mutex);
    session->callFds.erase(fd);
}

// Decodes one call and forwards it to the kernel. Every id the kernel hands out is added to the
// session's sets, and every id the client names is checked against them first, so a process works
// only with ids it was given. Returning false drops the channel.
bool SimService::HandleCall(Session& session, const std::vector<std::uint8_t>& payload,
                            std::vector<std::uint8_t>& reply)
{
    WireReader in(payload);
    WireProtocol::Header header;
    if (!WireProtocol::ReadHeader(in, header))
        return false;
    WireWriter out = WireProtocol::Begin(
        static_cast<std::uint16_t>(header.op | WireProtocol::kReplyFlag), header.sequence);
    using S = Session;
    // The answer for an id this session does not hold, or for a connection and port pair it does
    // not hold both of.
    const platform::StatusReply refused{platform::kStatusBadArgument};
    // The limit applies separately to registrations, ports and connections. Entries have no limit.
    const std::size_t limit = m_options.maxHeldPerKind;

    switch (header.op)
    {
    case WireProtocol::OpMatchServices:
    {
        platform::MatchServicesRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        platform::MatchServicesReply result = m_kernel->MatchServices(request);
        // The services the kernel returns count as handed out, so they are adopted and EndSession
        // releases them.
        if (!session.Adopt(&S::entries, result.services))
            return false;
        WireProtocol::Write(out, result);
        break;
    }
    case WireProtocol::OpRegisterMatching:
    {
        platform::RegisterMatchingRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        platform::RegisterMatchingReply result{platform::kStatusNoMemory, 0, {}};
        if (!session.IsFull(&S::registrations, limit))
            result = m_kernel->RegisterMatching(request);
        std::vector<platform::ServiceNotice> early;
        if (result.status == platform::kStatusSuccess)
        {
            const S::Adoption adopted =
                session.AdoptUpTo(&S::registrations, result.registration, limit);
            // If the registration cannot be kept, or its initial services cannot be adopted, it is
            // unregistered again, so the kernel holds nothing this session does not track. A full
            // set answers NoMemory, while a closed session drops the channel.
            if (adopted != S::Adoption::Done || !session.Adopt(&S::entries, result.initial))
            {
                m_kernel->UnregisterMatching({result.registration});
                if (adopted != S::Adoption::Full)
                    return false;
                result = {platform::kStatusNoMemory, 0, {}};
            }
        }
        if (result.status == platform::kStatusSuccess)
        {
            std::lock_guard<std::mutex> lock(m_routeMutex);
            // If the session has ended meanwhile, an empty route is stored and its notices are
            // later dropped by lock(). Buffered notices are taken in the same locked step, so a
            // notice routed at the same moment is either in the buffer now or finds the route.
            m_sessionByRegistration[result.registration] =
                m_sessions.count(session.id) ? m_sessions[session.id] : nullptr;
            auto found = m_earlyNotices.find(result.registration);
            if (found != m_earlyNotices.end())
            {
                early = std::move(found->second);
                m_earlyNoticeCount -= early.size();
                m_earlyNotices.erase(found);
            }
        }
        WireProtocol::Write(out, result);
        // Each buffered notice goes through RouteServiceNotice again, which adopts its services
        // and writes it on the session socket.
        for (const auto& notice : early)
            RouteServiceNotice(notice);
        break;
    }
    case WireProtocol::OpUnregisterMatching:
    {
        platform::UnregisterMatchingRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        // Unowned registrations get refused. Owned ones leave the session and the route table
        // before the kernel unregisters them.
        if (session.Owns(&S::registrations, request.registration))
        {
            {
                std::lock_guard<std::mutex> lock(session.mutex);
                session.registrations.erase(request.registration);
            }
            {
                std::lock_guard<std::mutex> lock(m_routeMutex);
                m_sessionByRegistration.erase(request.registration);
            }
            m_kernel->UnregisterMatching(request);
            WireProtocol::Write(out, platform::StatusReply{});
        }
        else
        {
            WireProtocol::Write(out, refused);
        }
        break;
    }
    case WireProtocol::OpGetParentEntry:
    {
        platform::ParentRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        platform::ParentReply result{platform::kStatusBadArgument, 0};
        if (session.Owns(&S::entries, request.entry))
        {
            result = m_kernel->GetParentEntry(request);
            // The parent counts as handed out, like a matched entry, so it is adopted and later
            // released.
            if (result.status == platform::kStatusSuccess &&
                !session.Adopt(&S::entries, {result.parent}))
                return false;
        }
        WireProtocol::Write(out, result);
        break;
    }
    case WireProtocol::OpGetProperty:
    {
        platform::PropertyRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        platform::PropertyReply result;
        // For an entry the session does not hold, the reply stays default-constructed.
        if (session.Owns(&S::entries, request.entry))
            result = m_kernel->GetProperty(request);
        WireProtocol::Write(out, result);
        break;
    }
    case WireProtocol::OpReleaseEntry:
    {
        platform::ReleaseEntryRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        bool owned = false;
        {
            std::lock_guard<std::mutex> lock(session.mutex);
            // Checking and erasing in one step under the lock means two concurrent releases of the
            // same id reach the kernel once.
            owned = !session.closed && session.entries.erase(request.entry) != 0;
        }
        if (owned)
            m_kernel->ReleaseEntry(request);
        WireProtocol::Write(out, owned ? platform::StatusReply{} : refused);
        break;
    }
    case WireProtocol::OpAllocatePort:
    {
        platform::AllocatePortRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        platform::AllocatePortReply result{platform::kStatusNoMemory, 0};
        if (!session.IsFull(&S::ports, limit))
            result = m_kernel->AllocatePort(request);
        if (result.status == platform::kStatusSuccess)
        {
            // As with registrations, a port that cannot be adopted is destroyed again.
            const S::Adoption adopted = session.AdoptUpTo(&S::ports, result.port, limit);
            if (adopted != S::Adoption::Done)
            {
                m_kernel->DestroyPort({result.port});
                if (adopted == S::Adoption::Closed)
                    return false;
                result = {platform::kStatusNoMemory, 0};
            }
        }
        WireProtocol::Write(out, result);
        break;
    }
    case WireProtocol::OpDestroyPort:
    {
        platform::DestroyPortRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        bool owned = false;
        {
            std::lock_guard<std::mutex> lock(session.mutex);
            owned = !session.closed && session.ports.erase(request.port) != 0;
        }
        if (owned)
            m_kernel->DestroyPort(request);
        WireProtocol::Write(out, owned ? platform::StatusReply{} : refused);
        break;
    }
    case WireProtocol::OpOpenService:
    {
        platform::OpenServiceRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        platform::OpenServiceReply result{platform::kStatusBadArgument, 0};
        // Only a service entry this session holds may be opened. Its connection must then be
        // adopted, or it is closed again.
        if (session.Owns(&S::entries, request.service))
        {
            result = {platform::kStatusNoMemory, 0};
            if (!session.IsFull(&S::connections, limit))
                result = m_kernel->OpenService(request);
            if (result.status == platform::kStatusSuccess)
            {
                const S::Adoption adopted =
                    session.AdoptUpTo(&S::connections, result.connection, limit);
                if (adopted != S::Adoption::Done)
                {
                    m_kernel->CloseConnection({result.connection});
                    if (adopted == S::Adoption::Closed)
                        return false;
                    result = {platform::kStatusNoMemory, 0};
                }
                else
                {
                    // Queue notices are routed only for a connection that was adopted and whose
                    // session is still in m_sessions.
                    std::lock_guard<std::mutex> lock(m_routeMutex);
                    auto found = m_sessions.find(session.id);
                    if (found != m_sessions.end())
                        m_sessionByConnection[result.connection] = found->second;
                }
            }
        }
        WireProtocol::Write(out, result);
        break;
    }
    case WireProtocol::OpCloseConnection:
    {
        platform::CloseConnectionRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        bool owned = false;
        {
            std::lock_guard<std::mutex> lock(session.mutex);
            owned = !session.closed && session.connections.erase(request.connection) != 0;
        }
        platform::StatusReply result = refused;
        if (owned)
        {
            {
                // The route goes before the kernel closes the connection, so no queue notice for
                // it is routed afterwards.
                std::lock_guard<std::mutex> lock(m_routeMutex);
                m_sessionByConnection.erase(request.connection);
            }
            result = m_kernel->CloseConnection(request);
        }
        WireProtocol::Write(out, result);
        break;
    }
    case WireProtocol::OpSetNotificationPort:
    {
        platform::SetNotificationPortRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        platform::StatusReply result = refused;
        // The connection and the port must both belong to this session.
        if (session.Owns(&S::connections, request.connection) &&
            session.Owns(&S::ports, request.port))
            result = m_kernel->SetNotificationPort(request);
        WireProtocol::Write(out, result);
        break;
    }
    case WireProtocol::OpMapMemory:
    {
        platform::MapMemoryRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        platform::StatusReply result = refused;
        if (session.Owns(&S::connections, request.connection))
            result = m_kernel->MapMemory(request);
        WireProtocol::Write(out, result);
        break;
    }
    case WireProtocol::OpCallMethod:
    {
        platform::CallMethodRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        platform::CallMethodReply result;
        result.status = platform::kStatusBadArgument;
        if (session.Owns(&S::connections, request.connection))
            result = m_kernel->CallMethod(request);
        // An output larger than the protocol allows is dropped and the call answers NoMemory, so
        // the reply stays encodable.
        if (result.structureOutput.size() > WireProtocol::kMaxStructure)
        {
            result.structureOutput.clear();
            result.status = platform::kStatusNoMemory;
        }
        WireProtocol::Write(out, result);
        break;
    }
    default:
        return false; // not a call: the client is out of step, drop it
    }
    reply = out.Take();
    return true;
}

// ---- notices -----------------------------------------------------------------------------

void SimService::SendNotice(const std::shared_ptr<Session>& session,
                            const std::vector<std::uint8_t>& payload)
{
    // A failed write, which includes hitting the two-second send timeout, shuts the socket. The
    // session thread's Read then returns and the session ends.
    std::lock_guard<std::mutex> lock(session->writeMutex);
    if (session->notices == nullptr)
        return;
    if (session->notices->Write(payload) != WireChannel::Result::Ok)
    {
        // A client that does not take its notices loses its session.
        session->notices->Socket().Shutdown();
        session->notices = nullptr;
    }
}

// Called from the kernel through the Router. Notices for a registration with no route yet are
// buffered under m_routeMutex.
void SimService::RouteServiceNotice(const platform::ServiceNotice& notice)
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        auto found = m_sessionByRegistration.find(notice.registration);
        if (found == m_sessionByRegistration.end())
        {
            // Its RegisterMatching is still under way (or it is gone; then this is dropped
            // with the oldest when too many wait).
            m_earlyNotices[notice.registration].push_back(notice);
            ++m_earlyNoticeCount;
            // Whole buckets are dropped, starting from the lowest registration id, until at most
            // 256 notices over at most 64 registrations remain. With 256 buffered, one more makes
            // 257 and the first bucket goes.
            while (m_earlyNoticeCount > kMaxEarlyNotices || m_earlyNotices.size() > 64)
            {
                m_earlyNoticeCount -= m_earlyNotices.begin()->second.size();
                m_earlyNotices.erase(m_earlyNotices.begin());
            }
            return;
        }
        session = found->second.lock();
    }
    // The services are adopted before sending, so the client may use them at once. A closed or
    // vanished session gets nothing.
    if (session == nullptr || !session->Adopt(&Session::entries, notice.services))
        return;
    WireWriter out = WireProtocol::Begin(WireProtocol::OpServiceNotice, 0);
    WireProtocol::Write(out, notice);
    SendNotice(session, out.Data());
}

// Queue notices are not buffered: one for a connection with no route is dropped.
void SimService::RouteQueueNotice(const platform::QueueNotice& notice)
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        auto found = m_sessionByConnection.find(notice.connection);
        if (found == m_sessionByConnection.end())
            return;
        session = found->second.lock();
    }
    if (session == nullptr)
        return;
    WireWriter out = WireProtocol::Begin(WireProtocol::OpQueueNotice, 0);
    WireProtocol::Write(out, notice);
    // A notice whose encoding exceeds the channel's default payload limit is not sent.
    if (out.Data().size() <= WireChannel::kDefaultMaxPayload)
        SendNotice(session, out.Data());
}

// ---- control -----------------------------------------------------------------------------

void SimService::ServeControl(WireChannel& channel, std::uint32_t sequence)
{
    // A control client sends requests and gets one reply each. A frame that cannot be read ends
    // the channel.
    WireWriter welcome =
        WireProtocol::Begin(WireProtocol::OpOpenControl | WireProtocol::kReplyFlag, sequence);
    WireProtocol::Write(welcome, WireProtocol::Welcome{});
    if (channel.Write(welcome.Data()) != WireChannel::Result::Ok)
        return;
    std::vector<std::uint8_t> payload;
    while (!m_stopping && channel.Read(payload, -1) == WireChannel::Result::Ok)
    {
        WireReader in(payload);
        WireProtocol::Header header;
        SimControlProtocol::Request request;
        if (!WireProtocol::ReadHeader(in, header) ||
            !SimControlProtocol::Read(in, header.op, request))
            return;
        const SimControlProtocol::Reply reply = Control(request);
        WireWriter out = WireProtocol::Begin(
            static_cast<std::uint16_t>(header.op | WireProtocol::kReplyFlag), header.sequence);
        SimControlProtocol::Write(out, reply);
        if (channel.Write(out.Data()) != WireChannel::Result::Ok)
            return;
        // The "stopping" reply is written before RequestStop. The thread then reads until Stop
        // shuts this socket, so the caller sees the socket end only once the service is stopping.
        if (request.op == SimControlProtocol::OpStop)
        {
            RequestStop();
            // Stay until the service closes this socket, so the caller sees it end.
            while (channel.Read(payload, -1) == WireChannel::Result::Ok)
            {
            }
            return;
        }
    }
}

// With a serial, any known DAC with that serial is chosen, plugged or not. Without one, exactly
// one plugged DAC is required. For example, two plugged and no serial gives "2 DACs are plugged
// in; choose one with --serial".
bool SimService::FindDac(const std::string& serial, DacId& dac, std::string& error) const
{
    std::vector<DacStatus> plugged;
    for (const DacId id : m_kernel->GetDacs())
    {
        const std::optional<DacStatus> status = m_kernel->GetStatus(id);
        if (!status)
            continue;
        if (!serial.empty() && status->serial == serial)
        {
            dac = id;
            return true;
        }
        if (status->plugged)
            plugged.push_back(*status);
    }
    if (!serial.empty())
    {
        error = "no DAC has the serial " + serial;
        return false;
    }
    if (plugged.size() == 1)
    {
        dac = plugged.front().id;
        return true;
    }
    error = plugged.empty()
                ? "no DAC is plugged in"
                : std::to_string(plugged.size()) + " DACs are plugged in; choose one with --serial";
    return false;
}

SimControlProtocol::DacReport SimService::Report(const DacStatus& status) const
{
    SimControlProtocol::DacReport report;
    report.status = status;
    // The names and driver version come from a default DacConfig unless Plug recorded others for
    // this DAC in m_extras.
    const DacConfig defaults;
    report.vendorName = defaults.vendorName;
    report.productName = defaults.productName;
    report.driverVersion = defaults.driverVersion;
    std::lock_guard<std::mutex> lock(m_extrasMutex);
    auto found = m_extras.find(status.id);
    if (found != m_extras.end())
    {
        report.vendorName = found->second.vendorName;
        report.productName = found->second.productName;
        report.driverVersion = found->second.driverVersion;
    }
    return report;
}

SimControlProtocol::Reply SimService::Plug(const SimControlProtocol::Request& request)
{
    SimControlProtocol::Reply reply;
    // Only the length is checked here. An empty serial means a new serial is chosen, or an
    // unplugged DAC is reused.
    if (request.serial.size() > 32)
        return {false, "a serial takes 1 to 32 characters", {}};
    std::vector<DacStatus> known;
    for (const DacId id : m_kernel->GetDacs())
        if (auto status = m_kernel->GetStatus(id))
            known.push_back(*status);

    // An existing DAC: the named one, or without a name the first one unplugged.
    const DacStatus* existing = nullptr;
    for (const DacStatus& status : known)
        if (request.serial.empty() ? !status.plugged : status.serial == request.serial)
        {
            existing = &status;
            break;
        }
    // An existing DAC is plugged in again with its old configuration. Only the driver version may
    // change, and it is updated both in the kernel and in m_extras so Report shows it.
    if (existing != nullptr)
    {
        if (existing->plugged)
            return {false, "DAC " + existing->serial + " is plugged in already", {}};
        if (request.hasFirmware)
            return {false,
                    "DAC " + existing->serial +
                        " exists already and keeps its firmware; --firmware is for a new DAC",
                    {}};
        if (request.hasDriverVersion)
        {
            m_kernel->SetDriverVersion(existing->id, request.driverVersion);
            std::lock_guard<std::mutex> lock(m_extrasMutex);
            m_extras[existing->id].driverVersion = request.driverVersion;
        }
        m_kernel->Plug(existing->id);
        reply.message = "plugged in " + existing->serial;
        return reply;
    }

    DacConfig config;
    if (!request.serial.empty())
    {
        config.serial = request.serial;
    }
    else
    {
        // The first free serial of the series.
        for (int n = 1;; ++n)
        {
            char serial[32];
            std::snprintf(serial, sizeof(serial), "ZP33-%06d", n);
            bool taken = false;
            for (const DacStatus& status : known)
                taken = taken || status.serial == serial;
            if (!taken)
            {
                config.serial = serial;
                break;
            }
        }
    }
    if (request.hasFirmware)
        config.firmwareVersion = request.firmware;
    if (request.hasDriverVersion)
        config.driverVersion = request.driverVersion;
    const DacId dac = m_kernel->PlugNew(config);
    {
        std::lock_guard<std::mutex> lock(m_extrasMutex);
        // The names and driver version of a new DAC are recorded for Report.
        m_extras[dac] = DacExtras{config.vendorName, config.productName, config.driverVersion};
    }
    reply.message =
        "plugged in " + config.serial + " (firmware " + Hex(config.firmwareVersion) + ")";
    return reply;
}

SimControlProtocol::Reply SimService::Control(const SimControlProtocol::Request& request)
{
    using P = SimControlProtocol;
    // Control requests from several control clients run one at a time. OpStop only answers here,
    // and ServeControl then requests the stop.
    std::lock_guard<std::mutex> lock(m_controlMutex);
    P::Reply reply;
    if (request.op == P::OpStop)
    {
        reply.message = "stopping";
        return reply;
    }
    if (request.op == P::OpPlug)
        return Plug(request);
    if (request.op == P::OpStatus)
    {
        for (const DacId id : m_kernel->GetDacs())
            if (auto status = m_kernel->GetStatus(id))
                reply.dacs.push_back(Report(*status));
        return reply;
    }
    if (request.op == P::OpTranscript)
    {
        // An empty path turns the transcript off. Otherwise the file is opened first and the call
        // sink installed only if that succeeds.
        if (request.text.empty())
        {
            m_kernel->SetCallSink(nullptr);
            m_transcript.Close();
            reply.message = "transcript off";
            return reply;
        }
        std::string error;
        if (!m_transcript.Open(request.text, error))
            return {false, error, {}};
        m_kernel->SetCallSink([this](const CallRecord& record) { m_transcript.Write(record); });
        reply.message = "transcript to " + request.text;
        return reply;
    }
    if (request.op == P::OpClearFaults)
    {
        m_kernel->ClearFaults();
        reply.message = "faults cleared";
        return reply;
    }

    DacId dac = 0;
    std::string error;
    if (!FindDac(request.serial, dac, error))
        return {false, error, {}};
    // Read again so every message names the DAC, even when it was chosen without --serial.
    const std::string serial = m_kernel->GetStatus(dac)->serial;
    switch (request.op)
    {
    case P::OpUnplug:
        // A serial may name an unplugged DAC, which Unplug refuses.
        if (!m_kernel->Unplug(dac))
            return {false, "DAC " + serial + " is not plugged in", {}};
        reply.message = "unplugged " + serial;
        break;
    case P::OpSetState:
        m_kernel->SetStreamingStatus(dac, request.value);
        reply.message = serial + ": streaming status " + std::to_string(request.value);
        break;
    case P::OpSetRate:
        m_kernel->SetSampleRate(dac, request.value);
        reply.message = serial + ": sample rate " + std::to_string(request.value) + " Hz";
        break;
    case P::OpSetSignal:
        m_kernel->SetSignalType(dac, static_cast<std::uint8_t>(request.value));
        // A nonzero value is reported as DSD, zero as PCM.
        reply.message = serial + ": signal " + (request.value ? "DSD" : "PCM");
        break;
    case P::OpFailCalls:
        // value is the selector, value2 the number of calls that fail, and status the code they
        // fail with.
        m_kernel->FailNextCalls(dac, request.value, request.value2,
                                static_cast<platform::Status>(request.status));
        reply.message = serial + ": the next " + std::to_string(request.value2) +
                        " calls of selector " + std::to_string(request.value) + " fail";
        break;
    case P::OpBusyPoll:
        // Scripts request.value status-poll replies, each answering kAnswerBusy.
        m_kernel->ScriptCommandReplies(
            dac, kCommandUpdateStatus,
            std::vector<ScriptedReply>(request.value, ScriptedReply::Answer(kAnswerBusy)));
        reply.message =
            serial + ": the next " + std::to_string(request.value) + " status polls answer 255";
        break;
    case P::OpUnplugAtBlock:
        m_kernel->UnplugAtBlock(dac, request.value);
        reply.message = serial + ": unplugs at block " + std::to_string(request.value) +
                        " of the next transfer";
        break;
    case P::OpUnplugAfter:
        m_kernel->UnplugAfterMessages(dac, request.value);
        reply.message =
            serial + ": unplugs after " + std::to_string(request.value) + " more update messages";
        break;
    case P::OpAlternateFirmware:
    {
        if (!request.flag)
        {
            // An empty script makes the firmware query answer steadily again.
            m_kernel->ScriptCommandReplies(dac, kCommandFirmwareVersion, {});
            reply.message = serial + ": firmware answers steady";
            break;
        }
        std::uint8_t first = m_kernel->GetStatus(dac)->reportedFirmware;
        // The default pair is the reported firmware and the next value, wrapping as a byte, so
        // 0xFF gives 0x00. When flag2 is set, the pair is value and value2 instead.
        std::uint8_t second = static_cast<std::uint8_t>(first + 1);
        if (request.flag2)
        {
            first = static_cast<std::uint8_t>(request.value);
            second = static_cast<std::uint8_t>(request.value2);
        }
        m_kernel->ScriptCommandReplies(
            dac, kCommandFirmwareVersion,
            {ScriptedReply::Answer(first), ScriptedReply::Answer(second)}, true);
        reply.message =
            serial + ": firmware answers alternate " + Hex(first) + " and " + Hex(second);
        break;
    }
    default:
        return {false, "unknown request", {}};
    }
    return reply;
}

} // namespace sim
