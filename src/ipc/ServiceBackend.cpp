#include "ipc/ServiceBackend.h"

#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"
#include "platform/DriverServices.h"

#include <algorithm>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ipc
{

namespace
{
constexpr int kIdShift = 40;
constexpr std::size_t kMaxIdleChannels = 4;
} // namespace

struct ServiceBackend::Channel
{
    WireChannel wire;
    std::uint32_t generation = 0;
};

// ---- ids ---------------------------------------------------------------------------------

platform::BackendId ServiceBackend::ToClient(std::uint32_t generation, platform::BackendId serverId)
{
    return (static_cast<platform::BackendId>(generation) << kIdShift) | serverId;
}

std::uint32_t ServiceBackend::GenerationOf(platform::BackendId clientId)
{
    return static_cast<std::uint32_t>(clientId >> kIdShift);
}

platform::BackendId ServiceBackend::ServerPart(platform::BackendId clientId)
{
    return clientId & WireProtocol::kMaxServerId;
}

// ---- life --------------------------------------------------------------------------------

ServiceBackend::ServiceBackend() : ServiceBackend(Options{})
{
}

ServiceBackend::ServiceBackend(Options options)
    : m_options(std::move(options)), m_connector(m_options.endpoint)
{
    TryConnect();
    m_link = std::thread(
        [this]
        {
            pthread_setname_np(pthread_self(), "service-link");
            LinkLoop();
        });
}

ServiceBackend::~ServiceBackend()
{
    Stop();
}

std::shared_ptr<ServiceBackend> ServiceBackend::InstallAsDefault()
{
    auto backend = std::make_shared<ServiceBackend>();
    platform::SetDefaultBackend(backend);
    return backend;
}

void ServiceBackend::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (m_noticeFd >= 0)
            ::shutdown(m_noticeFd, SHUT_RDWR);
    }
    m_wake.notify_all();
    if (m_link.joinable() && m_link.get_id() != std::this_thread::get_id())
        m_link.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connected = false;
    m_idle.clear();
}

bool ServiceBackend::IsConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

std::uint32_t ServiceBackend::SessionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
}

void ServiceBackend::AttachNoticeSink(std::weak_ptr<platform::NoticeSink> sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
}

std::shared_ptr<platform::NoticeSink> ServiceBackend::Sink() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sink.lock();
}

// ---- channels and exchanges ----------------------------------------------------------------

ServiceBackend::ChannelPtr ServiceBackend::OpenChannel(std::uint64_t session, std::uint64_t token,
                                                       std::uint32_t generation) const
{
    auto channel = std::make_unique<Channel>();
    channel->generation = generation;
    if (!m_connector.AttachCalls(session, token, m_options.callTimeoutMs, channel->wire))
        return nullptr;
    return channel;
}

ServiceBackend::ChannelPtr ServiceBackend::AcquireChannel(std::uint32_t& generation)
{
    std::uint64_t session = 0;
    std::uint64_t token = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_connected || m_stopping)
            return nullptr;
        generation = m_generation;
        if (!m_idle.empty())
        {
            ChannelPtr channel = std::move(m_idle.back());
            m_idle.pop_back();
            return channel;
        }
        session = m_session;
        token = m_token;
    }
    return OpenChannel(session, token, generation);
}

void ServiceBackend::ReleaseChannel(ChannelPtr channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connected && channel->generation == m_generation && m_idle.size() < kMaxIdleChannels)
        m_idle.push_back(std::move(channel));
}

template <class Request, class Reply>
bool ServiceBackend::Exchange(std::uint16_t op, const Request& request, Reply& reply,
                              std::uint32_t& generation)
{
    ChannelPtr channel = AcquireChannel(generation);
    if (channel == nullptr)
        return false;
    const std::uint32_t sequence = m_sequence.fetch_add(1, std::memory_order_relaxed);
    WireWriter out = WireProtocol::Begin(op, sequence);
    WireProtocol::Write(out, request);
    std::vector<std::uint8_t> payload;
    if (channel->wire.Write(out.Data()) != WireChannel::Result::Ok)
        return false;
    const WireChannel::Result read = channel->wire.Read(payload, -1);
    if (read == WireChannel::Result::Timeout)
        AbandonSession(channel->generation);
    if (read != WireChannel::Result::Ok)
        return false;
    WireReader in(payload);
    WireProtocol::Header header;
    Reply decoded;
    if (!WireProtocol::ReadHeader(in, header) || header.op != (op | WireProtocol::kReplyFlag) ||
        header.sequence != sequence || !WireProtocol::Read(in, decoded))
        return false; // out of step with the service: the channel is not reused
    reply = std::move(decoded);
    ReleaseChannel(std::move(channel));
    return true;
}

template <class Request, class Reply>
bool ServiceBackend::ExchangeIn(std::uint32_t generation, std::uint16_t op, const Request& request,
                                Reply& reply)
{
    std::uint32_t current = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_connected || generation != m_generation)
            return false;
    }
    if (!Exchange(op, request, reply, current))
        return false;
    // A session that ended and came back while the call was out must not mix ids.
    return current == generation;
}

// ---- matching ----------------------------------------------------------------------------

platform::MatchServicesReply
ServiceBackend::MatchServices(const platform::MatchServicesRequest& request)
{
    platform::MatchServicesReply reply;
    std::uint32_t generation = 0;
    if (!Exchange(WireProtocol::OpMatchServices, request, reply, generation))
    {
        // No service, no driver: nothing matches. But a service that failed to answer may
        // still serve its DACs: that is an error, not an empty registry.
        if (generation == 0)
            return {};
        return {platform::kStatusIpcError, {}};
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (platform::BackendId& service : reply.services)
    {
        service = ToClient(generation, service);
        if (generation == m_generation)
            m_registrations.Publish(service, request.className);
    }
    return reply;
}

platform::RegisterMatchingReply
ServiceBackend::RegisterMatching(const platform::RegisterMatchingRequest& request)
{
    platform::RegisterMatchingReply reply;
    std::uint32_t generation = 0;
    const bool exchanged = Exchange(WireProtocol::OpRegisterMatching, request, reply, generation);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!exchanged || reply.status != platform::kStatusSuccess || generation != m_generation ||
        !m_connected)
    {
        // Registered here only; the service learns of it when it (re)connects. The ids above
        // every session's keep it apart from the service's.
        const platform::BackendId local = ToClient(0, m_nextLocalId++);
        m_registrations.Add(local, {request.className, request.notice, 0, 0});
        return platform::RegisterMatchingReply{platform::kStatusSuccess, local, {}};
    }
    const platform::BackendId client = ToClient(generation, reply.registration);
    m_registrations.Add(client,
                        {request.className, request.notice, generation, reply.registration});
    reply.registration = client;
    for (platform::BackendId& service : reply.initial)
    {
        service = ToClient(generation, service);
        m_registrations.Publish(service, request.className);
    }
    return reply;
}

void ServiceBackend::UnregisterMatching(const platform::UnregisterMatchingRequest& request)
{
    std::uint32_t generation = 0;
    platform::BackendId serverId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ServiceRegistrations::Registration removed;
        if (!m_registrations.Remove(request.registration, m_generation, removed))
            return;
        generation = removed.generation;
        serverId = removed.serverId;
    }
    if (generation == 0)
        return;
    platform::StatusReply ignored;
    ExchangeIn(generation, WireProtocol::OpUnregisterMatching,
               platform::UnregisterMatchingRequest{serverId}, ignored);
}

// ---- registry entries --------------------------------------------------------------------

platform::ParentReply ServiceBackend::GetParentEntry(const platform::ParentRequest& request)
{
    const std::uint32_t generation = GenerationOf(request.entry);
    platform::ParentReply reply;
    if (!ExchangeIn(generation, WireProtocol::OpGetParentEntry,
                    platform::ParentRequest{ServerPart(request.entry), request.plane}, reply))
        return {platform::kStatusNoDevice, 0};
    if (reply.status == platform::kStatusSuccess)
        reply.parent = ToClient(generation, reply.parent);
    return reply;
}

platform::PropertyReply ServiceBackend::GetProperty(const platform::PropertyRequest& request)
{
    platform::PropertyReply reply;
    if (!ExchangeIn(GenerationOf(request.entry), WireProtocol::OpGetProperty,
                    platform::PropertyRequest{ServerPart(request.entry), request.key}, reply))
        return {};
    return reply;
}

void ServiceBackend::ReleaseEntry(const platform::ReleaseEntryRequest& request)
{
    const std::uint32_t generation = GenerationOf(request.entry);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_connected || generation != m_generation)
            return; // the entry went with its session
    }
    platform::StatusReply ignored;
    ExchangeIn(generation, WireProtocol::OpReleaseEntry,
               platform::ReleaseEntryRequest{ServerPart(request.entry)}, ignored);
}

// ---- ports -------------------------------------------------------------------------------

platform::AllocatePortReply
ServiceBackend::AllocatePort(const platform::AllocatePortRequest& request)
{
    if (request.kind == platform::PortKind::ServiceNotification)
    {
        // Matching notices need no port at the service, and discovery must be able to wait
        // for a service that is not running yet.
        std::lock_guard<std::mutex> lock(m_mutex);
        return {platform::kStatusSuccess, ToClient(0, m_nextLocalId++)};
    }
    platform::AllocatePortReply reply;
    std::uint32_t generation = 0;
    if (!Exchange(WireProtocol::OpAllocatePort, request, reply, generation))
        return {platform::kStatusError, 0};
    if (reply.status == platform::kStatusSuccess)
        reply.port = ToClient(generation, reply.port);
    return reply;
}

void ServiceBackend::DestroyPort(const platform::DestroyPortRequest& request)
{
    const std::uint32_t generation = GenerationOf(request.port);
    if (generation == 0)
        return;
    platform::StatusReply ignored;
    ExchangeIn(generation, WireProtocol::OpDestroyPort,
               platform::DestroyPortRequest{ServerPart(request.port)}, ignored);
}

// ---- connections -------------------------------------------------------------------------

platform::OpenServiceReply ServiceBackend::OpenService(const platform::OpenServiceRequest& request)
{
    const std::uint32_t generation = GenerationOf(request.service);
    platform::OpenServiceReply reply;
    if (!ExchangeIn(generation, WireProtocol::OpOpenService,
                    platform::OpenServiceRequest{ServerPart(request.service), request.type}, reply))
        return {platform::kStatusNoDevice, 0};
    if (reply.status == platform::kStatusSuccess)
        reply.connection = ToClient(generation, reply.connection);
    return reply;
}

platform::StatusReply
ServiceBackend::CloseConnection(const platform::CloseConnectionRequest& request)
{
    platform::StatusReply reply;
    if (!ExchangeIn(GenerationOf(request.connection), WireProtocol::OpCloseConnection,
                    platform::CloseConnectionRequest{ServerPart(request.connection)}, reply))
        return {platform::kStatusSuccess}; // the connection ended with its session
    return reply;
}

platform::StatusReply
ServiceBackend::SetNotificationPort(const platform::SetNotificationPortRequest& request)
{
    const std::uint32_t generation = GenerationOf(request.connection);
    if (GenerationOf(request.port) != generation)
        return {platform::kStatusBadArgument};
    platform::SetNotificationPortRequest forwarded = request;
    forwarded.connection = ServerPart(request.connection);
    forwarded.port = ServerPart(request.port);
    platform::StatusReply reply;
    if (!ExchangeIn(generation, WireProtocol::OpSetNotificationPort, forwarded, reply))
        return {platform::kStatusNoDevice};
    return reply;
}

platform::StatusReply ServiceBackend::MapMemory(const platform::MapMemoryRequest& request)
{
    platform::MapMemoryRequest forwarded = request;
    forwarded.connection = ServerPart(request.connection);
    platform::StatusReply reply;
    if (!ExchangeIn(GenerationOf(request.connection), WireProtocol::OpMapMemory, forwarded, reply))
        return {request.map ? platform::kStatusNoDevice : platform::kStatusSuccess};
    return reply;
}

platform::CallMethodReply ServiceBackend::CallMethod(const platform::CallMethodRequest& request)
{
    const std::uint32_t generation = GenerationOf(request.connection);
    platform::CallMethodReply reply;
    if (request.scalarInput.size() > WireProtocol::kMaxScalars ||
        request.structureInput.size() > WireProtocol::kMaxStructure ||
        request.scalarOutputCapacity > WireProtocol::kMaxScalars)
    {
        reply.status = platform::kStatusBadArgument;
        return reply;
    }
    bool stale = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stale = !m_connected || generation != m_generation;
    }
    if (stale)
    {
        reply.status = platform::kStatusNoDevice;
        return reply;
    }
    platform::CallMethodRequest forwarded = request;
    forwarded.connection = ServerPart(request.connection);
    if (!ExchangeIn(generation, WireProtocol::OpCallMethod, forwarded, reply))
    {
        reply = platform::CallMethodReply{};
        reply.status = platform::kStatusIpcError;
    }
    return reply;
}

// ---- link --------------------------------------------------------------------------------

bool ServiceBackend::TryConnect()
{
    auto channel = std::make_unique<WireChannel>();
    WireProtocol::Welcome welcome;
    if (!m_connector.OpenSession(*channel, welcome))
        return false;

    std::uint32_t generation = 0;
    std::vector<std::pair<platform::BackendId, ServiceRegistrations::Registration>> toRenew;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        generation = ++m_generation;
        m_connected = true;
        m_session = welcome.session;
        m_token = welcome.token;
        m_noticeFd = channel->Socket().Fd();
        m_noticeChannel = std::move(channel);
        toRenew = m_registrations.All();
    }

    // Renew every registration at the new service; its notices wait in the session socket
    // until the link thread reads them, by when the new ids are known.
    std::vector<platform::ServiceNotice> published;
    for (const auto& [client, registration] : toRenew)
    {
        platform::RegisterMatchingReply reply;
        std::uint32_t replyGeneration = 0;
        if (!Exchange(
                WireProtocol::OpRegisterMatching,
                platform::RegisterMatchingRequest{registration.className, registration.notice},
                reply, replyGeneration) ||
            reply.status != platform::kStatusSuccess || replyGeneration != generation)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_generation != generation ||
            !m_registrations.Renew(client, generation, reply.registration))
            continue; // unregistered meanwhile; the service drops it with the session
        platform::ServiceNotice notice{client, {}};
        for (const platform::BackendId service : reply.initial)
        {
            notice.services.push_back(ToClient(generation, service));
            m_registrations.Publish(notice.services.back(), registration.className);
        }
        if (registration.notice == platform::MatchingNotice::Publish && !notice.services.empty())
            published.push_back(std::move(notice));
    }
    if (auto sink = Sink())
        for (const platform::ServiceNotice& notice : published)
            sink->OnServiceNotice(notice);
    return true;
}

void ServiceBackend::LinkLoop()
{
    int retryMs = m_options.firstRetryIntervalMs;
    for (;;)
    {
        std::unique_ptr<WireChannel> channel;
        std::uint32_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stopping)
                break;
            channel = std::move(m_noticeChannel);
            generation = m_generation;
        }
        if (channel != nullptr)
        {
            retryMs = m_options.firstRetryIntervalMs;
            ReadNotices(*channel, generation);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_noticeFd = -1;
            }
            channel.reset();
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

void ServiceBackend::ReadNotices(WireChannel& channel, std::uint32_t generation)
{
    std::vector<std::uint8_t> payload;
    while (channel.Read(payload, -1) == WireChannel::Result::Ok)
    {
        bool valid = false;
        HandleNotice(payload, generation, valid);
        if (!valid)
            return; // a service that speaks nonsense is treated as gone
    }
}

void ServiceBackend::HandleNotice(const std::vector<std::uint8_t>& payload,
                                  std::uint32_t generation, bool& valid)
{
    WireReader in(payload);
    WireProtocol::Header header;
    valid = WireProtocol::ReadHeader(in, header);
    if (!valid)
        return;
    const std::shared_ptr<platform::NoticeSink> sink = Sink();
    if (header.op == WireProtocol::OpServiceNotice)
    {
        platform::ServiceNotice notice;
        valid = WireProtocol::Read(in, notice);
        if (!valid)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const platform::BackendId client = m_registrations.ClientOf(
                notice.registration, ToClient(generation, notice.registration));
            for (platform::BackendId& service : notice.services)
                service = ToClient(generation, service);
            m_registrations.Noticed(client, notice.services);
            notice.registration = client;
        }
        if (sink)
            sink->OnServiceNotice(notice);
    }
    else if (header.op == WireProtocol::OpQueueNotice)
    {
        platform::QueueNotice notice;
        valid = WireProtocol::Read(in, notice);
        if (!valid)
            return;
        notice.connection = ToClient(generation, notice.connection);
        if (sink)
            sink->OnQueueNotice(notice);
    }
    else
    {
        valid = false;
    }
}

void ServiceBackend::AbandonSession(std::uint32_t generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (generation != m_generation || !m_connected)
        return;
    m_connected = false;
    m_idle.clear();
    if (m_noticeFd >= 0)
        ::shutdown(m_noticeFd, SHUT_RDWR);
}

void ServiceBackend::Disconnected(std::uint32_t generation)
{
    std::vector<platform::ServiceNotice> terminated;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation)
            return;
        m_connected = false;
        m_idle.clear();
        terminated = m_registrations.EndSession();
    }
    if (auto sink = Sink())
        for (const platform::ServiceNotice& notice : terminated)
            sink->OnServiceNotice(notice);
}

} // namespace ipc
