/*
 * Keeps one connection to the service alive and forwards requests over it. The constructor tries a
 * session at once and starts a link thread. That thread takes each new session's notice socket and
 * reads notices until the read fails. It then reports the session lost and retries with growing
 * waits. Requests borrow a call channel from the idle pool or open one, and return it only while
 * its session is still current. Every id crossing in either direction carries the session's
 * generation. One mutex guards the shared session state, the pool and the notice socket.
 */
#include "ipc/ServiceLink.h"

#include <algorithm>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ipc
{

namespace
{
// The bits below this hold the service's own id: generation 3 and service id 5 give (3 << 40) | 5
// = 3298534883333, from which GenerationOf recovers 3.
constexpr int kServiceLinkIdShift = 40;
// Beyond this many, a released channel is dropped rather than pooled.
constexpr std::size_t kServiceLinkMaxIdleChannels = 4;
} // namespace

platform::BackendId ServiceLink::ToClient(std::uint32_t generation, platform::BackendId serverId)
{
    return (static_cast<platform::BackendId>(generation) << kServiceLinkIdShift) | serverId;
}

std::uint32_t ServiceLink::GenerationOf(platform::BackendId clientId)
{
    return static_cast<std::uint32_t>(clientId >> kServiceLinkIdShift);
}

platform::BackendId ServiceLink::ServerPart(platform::BackendId clientId)
{
    // Keeps only the bits that kMaxServerId covers, dropping the generation.
    return clientId & WireProtocol::kMaxServerId;
}

// ---- life --------------------------------------------------------------------------------

ServiceLink::ServiceLink(Options options)
    : m_options(std::move(options)), m_connector(m_options.endpoint)
{
    // Done before the link thread exists, so a running service is connected when the constructor
    // returns; its notice socket waits in m_noticeChannel for the thread.
    TryConnect();
    m_link = std::thread(
        [this]
        {
            pthread_setname_np(pthread_self(), "service-link");
            LinkLoop();
        });
}

ServiceLink::~ServiceLink()
{
    Stop();
}

void ServiceLink::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // The thread may be blocked in either place: shutting the notice socket ends its unbounded
        // Read, and notify_all ends its retry wait.
        if (m_noticeFd >= 0)
            ::shutdown(m_noticeFd, SHUT_RDWR);
    }
    m_wake.notify_all();
    // Stop may run on the link thread itself, which cannot join itself. After one join, joinable
    // is false, so a second Stop skips it.
    if (m_link.joinable() && m_link.get_id() != std::this_thread::get_id())
        m_link.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shared.connected = false;
    m_idle.clear();
}

bool ServiceLink::IsConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shared.connected;
}

std::uint32_t ServiceLink::SessionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shared.generation;
}

void ServiceLink::AttachNoticeSink(std::weak_ptr<platform::NoticeSink> sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
}

std::shared_ptr<platform::NoticeSink> ServiceLink::Sink() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sink.lock();
}

// ---- channels ------------------------------------------------------------------------------

ServiceLink::ChannelPtr ServiceLink::OpenChannel(std::uint64_t session, std::uint64_t token,
                                                 std::uint32_t generation) const
{
    std::optional<WireChannel> wire =
        m_connector.AttachCalls(session, token, m_options.callTimeoutMs);
    if (!wire)
        return nullptr;
    auto channel = std::make_unique<Channel>();
    channel->wire = std::move(*wire);
    channel->generation = generation;
    return channel;
}

platform::Expected<ServiceLink::ChannelPtr> ServiceLink::AcquireChannel()
{
    std::uint64_t session = 0;
    std::uint64_t token = 0;
    std::uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_shared.connected || m_stopping)
            return platform::Fail(platform::Error::Kind::NotFound, "no service");
        generation = m_shared.generation;
        if (!m_idle.empty())
        {
            ChannelPtr channel = std::move(m_idle.back());
            m_idle.pop_back();
            return channel;
        }
        session = m_session;
        token = m_token;
    }
    // The connect and handshake run without the lock, so other calls and the link thread are not
    // held up. The channel is tagged with the generation read under the lock, so a session change
    // meanwhile shows in CallIn's check and in ReleaseChannel.
    ChannelPtr channel = OpenChannel(session, token, generation);
    if (channel == nullptr)
        return platform::Fail(platform::Error::Kind::Failed, "the service took no call channel");
    return channel;
}

void ServiceLink::ReleaseChannel(ChannelPtr channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A channel of an ended session, or one beyond the pool size, is not kept and is destroyed
    // with its unique_ptr.
    if (m_shared.connected && channel->generation == m_shared.generation &&
        m_idle.size() < kServiceLinkMaxIdleChannels)
        m_idle.push_back(std::move(channel));
}

// ---- link --------------------------------------------------------------------------------

bool ServiceLink::TryConnect()
{
    std::optional<ServiceConnector::Session> opened = m_connector.OpenSession();
    if (!opened)
        return false;
    auto channel = std::make_unique<WireChannel>(std::move(opened->channel));
    const WireProtocol::Welcome& welcome = opened->welcome;

    std::uint32_t generation = 0;
    std::vector<std::pair<platform::BackendId, ServiceRegistrations::Registration>> toRenew;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A Stop that came during the handshake wins: the new session is dropped and nothing is
        // published.
        if (m_stopping)
            return false;
        // Generations start at 1, so a registration's generation 0 means no service holds it.
        generation = ++m_shared.generation;
        m_shared.connected = true;
        m_session = welcome.session;
        m_token = welcome.token;
        m_noticeFd = channel->Socket().Fd();
        m_noticeChannel = std::move(channel);
        // Copied so that the renewal calls below run without the lock.
        toRenew = m_shared.registrations.All();
    }

    // Renew every registration at the new service; its notices wait in the session socket
    // until the link thread reads them, by when the new ids are known.
    std::vector<platform::ServiceNotice> published;
    for (const auto& [client, registration] : toRenew)
    {
        const platform::Expected<Answer<platform::RegisterMatchingRequest>> answer =
            Call(platform::RegisterMatchingRequest{registration.className, registration.notice});
        // A renewal that failed, or was answered by a later session, is skipped. Its registration
        // keeps generation 0 and is tried again at the next session.
        if (!answer || answer->reply.status != platform::kStatusSuccess ||
            answer->generation != generation)
            continue;
        const platform::RegisterMatchingReply& reply = answer->reply;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shared.generation != generation ||
            !m_shared.registrations.Renew(client, generation, reply.registration))
            continue; // unregistered meanwhile; the service drops it with the session
        platform::ServiceNotice notice{client, {}};
        for (const platform::BackendId service : reply.initial)
        {
            notice.services.push_back(ToClient(generation, service));
            // Recording each initial service with its class lets EndSession report it terminated
            // later.
            m_shared.registrations.Publish(notice.services.back(), registration.className);
        }
        // Only a Publish registration announces the services already present; for a Terminate one,
        // recording them is enough.
        if (registration.notice == platform::MatchingNotice::Publish && !notice.services.empty())
            published.push_back(std::move(notice));
    }
    // The sink runs with no lock held.
    if (auto sink = Sink())
        for (const platform::ServiceNotice& notice : published)
            sink->OnServiceNotice(notice);
    return true;
}

void ServiceLink::LinkLoop()
{
    // The wait doubles after each failed attempt, up to the maximum. With the defaults the waits
    // are 50, 100, 200, 400, 800, then 1000 ms. The wait goes back to the first interval once a
    // session is read.
    int retryMs = m_options.firstRetryIntervalMs;
    for (;;)
    {
        std::unique_ptr<WireChannel> channel;
        std::uint32_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stopping)
                break;
            // Taking the channel out leaves m_noticeChannel empty, so the next pass waits for a
            // new session instead of reading this one again.
            channel = std::move(m_noticeChannel);
            generation = m_shared.generation;
        }
        if (channel != nullptr)
        {
            retryMs = m_options.firstRetryIntervalMs;
            ReadNotices(*channel, generation);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Cleared before the channel is destroyed, so that Stop and AbandonSession never
                // shut down a descriptor that has been closed or reused.
                m_noticeFd = -1;
            }
            channel.reset();
            // Runs after every read loop ends, whether the service closed, sent an unreadable
            // notice or was abandoned.
            Disconnected(generation);
            continue;
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(retryMs),
                            [this] { return m_stopping; });
            if (m_stopping)
                break;
        }
        retryMs = std::min(retryMs * 2, m_options.maxRetryIntervalMs);
        TryConnect();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noticeChannel.reset();
    m_noticeFd = -1;
}

void ServiceLink::ReadNotices(WireChannel& channel, std::uint32_t generation)
{
    for (;;)
    {
        // Waits without bound; only the service closing, a read failure, or a shutdown from Stop
        // or AbandonSession ends it.
        const platform::Expected<WireChannel::Payload> payload = channel.Read(-1);
        if (!payload)
            return;
        if (!HandleNotice(*payload, generation))
            return; // a service that speaks nonsense is treated as gone
    }
}

bool ServiceLink::HandleNotice(const std::vector<std::uint8_t>& payload, std::uint32_t generation)
{
    WireReader in(payload);
    WireProtocol::Header header;
    if (!WireProtocol::ReadHeader(in, header))
        return false;
    const std::shared_ptr<platform::NoticeSink> sink = Sink();
    if (header.op == WireMessage<platform::ServiceNotice>::kOp)
    {
        platform::ServiceNotice notice;
        if (!WireProtocol::Read(in, notice))
            return false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A registration the service names but the map does not know keeps the service's id
            // with this generation added.
            const platform::BackendId client = m_shared.registrations.ClientOf(
                notice.registration, ToClient(generation, notice.registration));
            for (platform::BackendId& service : notice.services)
                service = ToClient(generation, service);
            m_shared.registrations.Noticed(client, notice.services);
            notice.registration = client;
        }
        if (sink)
            sink->OnServiceNotice(notice);
        return true;
    }
    if (header.op == WireMessage<platform::QueueNotice>::kOp)
    {
        platform::QueueNotice notice;
        if (!WireProtocol::Read(in, notice))
            return false;
        // A queue notice names a connection, not a registration, so the generation is simply
        // added.
        notice.connection = ToClient(generation, notice.connection);
        if (sink)
            sink->OnQueueNotice(notice);
        return true;
    }
    return false;
}

void ServiceLink::AbandonSession(std::uint32_t generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An abandon for an older session, or a second one for the same session, does nothing.
    if (generation != m_shared.generation || !m_shared.connected)
        return;
    m_shared.connected = false;
    m_idle.clear();
    // The link thread's read then fails, and Disconnected reports the session's services
    // terminated.
    if (m_noticeFd >= 0)
        ::shutdown(m_noticeFd, SHUT_RDWR);
}

void ServiceLink::Disconnected(std::uint32_t generation)
{
    std::vector<platform::ServiceNotice> terminated;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // connected is not checked, so a session that AbandonSession already marked down is still
        // reported. A report for a generation that a newer session has replaced is skipped.
        if (generation != m_shared.generation)
            return;
        m_shared.connected = false;
        m_idle.clear();
        terminated = m_shared.registrations.EndSession();
    }
    if (auto sink = Sink())
        for (const platform::ServiceNotice& notice : terminated)
            sink->OnServiceNotice(notice);
}

} // namespace ipc
