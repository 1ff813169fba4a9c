#include "simservice/SimService.h"

#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"
#include "simservice/SimSession.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim
{

using ipc::WireChannel;
using ipc::WireProtocol;
using ipc::WireReader;
using ipc::WireWriter;
using platform::BackendId;

namespace
{
constexpr int kReapIntervalMs = 500;

// Names the calling thread as tools show it (at most 15 characters).
void NameThisThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}
} // namespace

struct SimService::Client
{
    WireChannel channel;
    std::thread thread;
    std::atomic<bool> done{false};
    // Guarded by the clients' mutex: its first frame has come, or it was let go before.
    bool spoke = false;
    bool dropped = false;
};

// ---- life --------------------------------------------------------------------------------

SimService::SimService(std::shared_ptr<SimKernel> kernel, Options options)
    : m_kernel(std::move(kernel)), m_options(std::move(options)),
      m_sessions(std::make_shared<SimSessionTable>()), m_control(m_kernel)
{
    m_kernel->AttachNoticeSink(m_sessions);
}

SimService::~SimService()
{
    Stop();
    m_sessions->Detach();
    // m_control takes its transcript sink off the kernel as it goes.
}

platform::Expected<void> SimService::Start()
{
    const ipc::ServiceEndpoint& endpoint = m_options.endpoint;
    platform::Expected<platform::FileDescriptor> lock = TakeLock();
    if (!lock)
        return lock.error();
    // Holding the lock, any socket file left is a dead service's.
    ::unlink(endpoint.SocketPath().c_str());
    platform::Expected<ipc::UnixSocket> listener = ipc::UnixSocket::Listen(endpoint.SocketPath());
    if (!listener)
        return listener.error();
    m_lock = std::move(*lock);
    m_listener = std::move(*listener);
    struct stat info
    {
    };
    if (::stat(endpoint.SocketPath().c_str(), &info) == 0)
        m_socketInode = info.st_ino;
    m_acceptThread = std::thread(
        [this]
        {
            NameThisThread("sim-accept");
            AcceptLoop();
        });
    return {};
}

platform::Expected<platform::FileDescriptor> SimService::TakeLock()
{
    using platform::Error;
    const ipc::ServiceEndpoint& endpoint = m_options.endpoint;
    // A service that stops removes the lock file and the folder while it holds the lock: a
    // lock taken on a file that is no longer the one at the path, or a folder gone before
    // the file was made, is the stopped service's, and the endpoint is taken anew.
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        if (auto prepared = endpoint.PrepareFolder(); !prepared)
            return prepared.error();
        platform::FileDescriptor fd(
            ::open(endpoint.LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd.IsValid())
        {
            const int error = errno;
            if (error == ENOENT)
                continue;
            return Error::FromErrno(error, "cannot open " + endpoint.LockPath());
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            return platform::Fail(Error::Kind::Busy,
                                  "a service is running already at " + endpoint.SocketPath());
        struct stat held
        {
        };
        struct stat atPath
        {
        };
        if (::fstat(fd.Get(), &held) == 0 && ::stat(endpoint.LockPath().c_str(), &atPath) == 0 &&
            held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino)
            return fd;
    }
    return platform::Fail(Error::Kind::Busy, "cannot take the lock " + endpoint.LockPath() +
                                                 ": it keeps being removed");
}

void SimService::RemoveEndpoint()
{
    // Still holding the lock: a service starting now finds the file gone and starts anew.
    const ipc::ServiceEndpoint& endpoint = m_options.endpoint;
    ::unlink(endpoint.LockPath().c_str());
    // Only when empty: whatever else is in the folder is not the service's to remove.
    ::rmdir(endpoint.Folder().c_str());
}

void SimService::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopFlag = true;
    }
    m_stopRequested.notify_all();
}

void SimService::WaitUntilStopRequested()
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    m_stopRequested.wait(lock, [this] { return m_stopFlag; });
}

void SimService::Stop()
{
    if (m_stopping.exchange(true))
        return;
    RequestStop();
    {
        // Wakes the accept loop when it waits for a free slot.
        std::lock_guard<std::mutex> lock(m_clientsMutex);
    }
    m_clientLeft.notify_all();
    m_listener.Shutdown();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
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
    // The endpoint goes before the clients are let go, so that one who asked for the stop
    // finds it gone once its channel closes, and a service started then takes it at once.
    if (m_lock.IsValid())
    {
        RemoveEndpoint();
        m_lock.Reset();
    }
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        for (const auto& client : m_clients)
            client->channel.Socket().Shutdown();
    }
    ReapClients(true);
    m_control.CloseTranscript();
}

std::size_t SimService::SessionCount() const
{
    return m_sessions->Count();
}

std::size_t SimService::ClientCount() const
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    std::size_t count = 0;
    for (const auto& client : m_clients)
        count += client->done ? 0 : 1;
    return count;
}

std::size_t SimService::PendingNoticeCount() const
{
    return m_sessions->PendingNoticeCount();
}

std::size_t SimService::HeldEntryCount() const
{
    return m_sessions->HeldEntryCount();
}

SimControlProtocol::Reply SimService::Control(const SimControlProtocol::Request& request)
{
    return m_control.Handle(request);
}

// ---- clients -----------------------------------------------------------------------------

void SimService::ServeConnected(ipc::UnixSocket socket)
{
    Client client;
    client.channel = WireChannel(std::move(socket));
    client.channel.SetFrameTimeout(m_options.frameTimeoutMs);
    ServeClient(client);
    client.channel.Socket().Shutdown();
}

bool SimService::HasFreeSlot() const
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    return m_clients.size() < m_options.maxClients;
}

bool SimService::HasSilentClient() const
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    for (const auto& client : m_clients)
        if (!client->spoke && !client->dropped && !client->done)
            return true;
    return false;
}

bool SimService::DropSilentLocked()
{
    // The list is in the order of arrival: the first silent one has waited longest.
    for (const auto& client : m_clients)
    {
        if (!client->spoke && !client->dropped && !client->done)
        {
            client->dropped = true;
            client->channel.Socket().Shutdown();
            return true;
        }
    }
    return false;
}

void SimService::WaitForLeavingClient()
{
    std::unique_lock<std::mutex> lock(m_clientsMutex);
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
        if (!HasFreeSlot() && !HasSilentClient())
        {
            // New clients wait in the listen queue rather than being turned away: every
            // client's frames are bounded in time, so a slot frees up.
            WaitForLeavingClient();
            continue;
        }
        ipc::UnixSocket socket = m_listener.Accept(kReapIntervalMs);
        if (!socket.IsValid())
            continue;
        const std::optional<uid_t> peer =
            m_options.peerUid ? m_options.peerUid(socket) : socket.PeerUid();
        if (!peer || *peer != ::geteuid())
        {
            ++m_refusedPeers;
            continue; // another user's process: closed unanswered
        }
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        // The slot of one that has said nothing yet goes to the newcomer.
        std::size_t live = 0;
        for (const auto& client : m_clients)
            live += client->dropped ? 0 : 1;
        if (live >= m_options.maxClients)
            DropSilentLocked(); // none when all spoke meanwhile: served beyond the limit
        auto client = std::make_unique<Client>();
        client->channel = WireChannel(std::move(socket));
        client->channel.SetFrameTimeout(m_options.frameTimeoutMs);
        Client& ref = *client;
        m_clients.push_back(std::move(client));
        ref.thread = std::thread(
            [this, &ref]
            {
                NameThisThread("sim-client");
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
    const platform::Expected<WireChannel::Payload> hello =
        channel.ReadWithin(m_options.helloTimeoutMs);
    if (!hello)
        return;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        if (client.dropped)
            return; // let go for a newcomer just as it spoke
        client.spoke = true;
    }
    WireReader in(*hello);
    WireProtocol::Header header;
    WireProtocol::Hello fields;
    if (!WireProtocol::ReadHeader(in, header))
        return;
    if (header.op == WireProtocol::OpAttachCalls)
    {
        ServeCalls(channel, header.sequence, *hello);
        return;
    }
    if ((header.op != WireProtocol::OpOpenSession && header.op != WireProtocol::OpOpenControl) ||
        !WireProtocol::Read(in, header.op, fields) || fields.version != WireProtocol::kVersion)
        return;
    if (header.op == WireProtocol::OpOpenSession)
        m_sessions->Open(*m_kernel, m_options.maxHeldPerKind)
            ->ServeNotices(channel, header.sequence, m_stopping);
    else
        ServeControl(channel, header.sequence);
}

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
    const std::shared_ptr<SimSession> session = m_sessions->Find(fields.session, fields.token);
    if (session != nullptr)
        session->ServeCalls(channel, sequence, m_stopping);
}

// ---- control -----------------------------------------------------------------------------

void SimService::ServeControl(WireChannel& channel, std::uint32_t sequence)
{
    WireWriter welcome =
        WireProtocol::Begin(WireProtocol::OpOpenControl | WireProtocol::kReplyFlag, sequence);
    WireProtocol::Write(welcome, WireProtocol::Welcome{});
    if (!channel.Write(welcome.Data()))
        return;
    while (!m_stopping)
    {
        const platform::Expected<WireChannel::Payload> payload = channel.Read(-1);
        if (!payload)
            return;
        WireReader in(*payload);
        WireProtocol::Header header;
        SimControlProtocol::Request request;
        if (!WireProtocol::ReadHeader(in, header) ||
            !SimControlProtocol::Read(in, header.op, request))
            return;
        const SimControlProtocol::Reply reply = Control(request);
        WireWriter out = WireProtocol::Begin(
            static_cast<std::uint16_t>(header.op | WireProtocol::kReplyFlag), header.sequence);
        SimControlProtocol::Write(out, reply);
        if (!channel.Write(out.Data()))
            return;
        if (request.op == SimControlProtocol::OpStop)
        {
            RequestStop();
            // Stay until the service closes this socket, so the caller sees it end.
            while (channel.Read(-1))
            {
            }
            return;
        }
    }
}

} // namespace sim
