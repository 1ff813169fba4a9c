#include "ipc/ServiceBackend.h"

#include "ipc/WireProtocol.h"
#include "platform/DriverServices.h"

namespace ipc
{

// ---- life --------------------------------------------------------------------------------

ServiceBackend::ServiceBackend() : ServiceBackend(Options{})
{
}

ServiceBackend::ServiceBackend(Options options) : m_link(std::move(options))
{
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
    m_link.Stop();
}

bool ServiceBackend::IsConnected() const
{
    return m_link.IsConnected();
}

std::uint32_t ServiceBackend::SessionCount() const
{
    return m_link.SessionCount();
}

void ServiceBackend::AttachNoticeSink(std::weak_ptr<platform::NoticeSink> sink)
{
    m_link.AttachNoticeSink(std::move(sink));
}

// ---- matching ----------------------------------------------------------------------------

platform::MatchServicesReply
ServiceBackend::MatchServices(const platform::MatchServicesRequest& request)
{
    platform::MatchServicesReply reply;
    std::uint32_t generation = 0;
    if (!m_link.Exchange(WireProtocol::OpMatchServices, request, reply, generation))
    {
        // No service, no driver: nothing matches. But a service that failed to answer may
        // still serve its DACs: that is an error, not an empty registry.
        if (generation == 0)
            return {};
        return {platform::kStatusIpcError, {}};
    }
    m_link.WithSession(
        [&](ServiceLink::Session& session)
        {
            for (platform::BackendId& service : reply.services)
            {
                service = ServiceLink::ToClient(generation, service);
                if (generation == session.generation)
                    session.registrations.Publish(service, request.className);
            }
        });
    return reply;
}

platform::RegisterMatchingReply
ServiceBackend::RegisterMatching(const platform::RegisterMatchingRequest& request)
{
    platform::RegisterMatchingReply reply;
    std::uint32_t generation = 0;
    const bool exchanged =
        m_link.Exchange(WireProtocol::OpRegisterMatching, request, reply, generation);
    return m_link.WithSession(
        [&](ServiceLink::Session& session)
        { return Registered(request, exchanged, generation, std::move(reply), session); });
}

platform::RegisterMatchingReply
ServiceBackend::Registered(const platform::RegisterMatchingRequest& request, bool exchanged,
                           std::uint32_t generation, platform::RegisterMatchingReply reply,
                           ServiceLink::Session& session)
{
    if (!exchanged || reply.status != platform::kStatusSuccess ||
        generation != session.generation || !session.connected)
    {
        // Registered here only; the service learns of it when it (re)connects. The ids above
        // every session's keep it apart from the service's.
        const platform::BackendId local = ServiceLink::ToClient(0, session.nextLocalId++);
        session.registrations.Add(local, {request.className, request.notice, 0, 0});
        return platform::RegisterMatchingReply{platform::kStatusSuccess, local, {}};
    }
    const platform::BackendId client = ServiceLink::ToClient(generation, reply.registration);
    session.registrations.Add(client,
                              {request.className, request.notice, generation, reply.registration});
    reply.registration = client;
    for (platform::BackendId& service : reply.initial)
    {
        service = ServiceLink::ToClient(generation, service);
        session.registrations.Publish(service, request.className);
    }
    return reply;
}

void ServiceBackend::UnregisterMatching(const platform::UnregisterMatchingRequest& request)
{
    std::uint32_t generation = 0;
    platform::BackendId serverId = 0;
    const bool removed = m_link.WithSession(
        [&](ServiceLink::Session& session)
        {
            ServiceRegistrations::Registration registration;
            if (!session.registrations.Remove(request.registration, session.generation,
                                              registration))
                return false;
            generation = registration.generation;
            serverId = registration.serverId;
            return true;
        });
    if (!removed)
        return;
    if (generation == 0)
        return;
    platform::StatusReply ignored;
    m_link.ExchangeIn(generation, WireProtocol::OpUnregisterMatching,
                      platform::UnregisterMatchingRequest{serverId}, ignored);
}

// ---- registry entries --------------------------------------------------------------------

platform::ParentReply ServiceBackend::GetParentEntry(const platform::ParentRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.entry);
    platform::ParentReply reply;
    if (!m_link.ExchangeIn(
            generation, WireProtocol::OpGetParentEntry,
            platform::ParentRequest{ServiceLink::ServerPart(request.entry), request.plane}, reply))
        return {platform::kStatusNoDevice, 0};
    if (reply.status == platform::kStatusSuccess)
        reply.parent = ServiceLink::ToClient(generation, reply.parent);
    return reply;
}

platform::PropertyReply ServiceBackend::GetProperty(const platform::PropertyRequest& request)
{
    platform::PropertyReply reply;
    if (!m_link.ExchangeIn(
            ServiceLink::GenerationOf(request.entry), WireProtocol::OpGetProperty,
            platform::PropertyRequest{ServiceLink::ServerPart(request.entry), request.key}, reply))
        return {};
    return reply;
}

void ServiceBackend::ReleaseEntry(const platform::ReleaseEntryRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.entry);
    if (!m_link.WithSession([&](const ServiceLink::Session& session)
                            { return session.IsCurrent(generation); }))
        return; // the entry went with its session
    platform::StatusReply ignored;
    m_link.ExchangeIn(generation, WireProtocol::OpReleaseEntry,
                      platform::ReleaseEntryRequest{ServiceLink::ServerPart(request.entry)},
                      ignored);
}

// ---- ports -------------------------------------------------------------------------------

platform::AllocatePortReply
ServiceBackend::AllocatePort(const platform::AllocatePortRequest& request)
{
    if (request.kind == platform::PortKind::ServiceNotification)
    {
        // Matching notices need no port at the service, and discovery must be able to wait
        // for a service that is not running yet.
        return m_link.WithSession(
            [](ServiceLink::Session& session) -> platform::AllocatePortReply {
                return {platform::kStatusSuccess, ServiceLink::ToClient(0, session.nextLocalId++)};
            });
    }
    platform::AllocatePortReply reply;
    std::uint32_t generation = 0;
    if (!m_link.Exchange(WireProtocol::OpAllocatePort, request, reply, generation))
        return {platform::kStatusError, 0};
    if (reply.status == platform::kStatusSuccess)
        reply.port = ServiceLink::ToClient(generation, reply.port);
    return reply;
}

void ServiceBackend::DestroyPort(const platform::DestroyPortRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.port);
    if (generation == 0)
        return;
    platform::StatusReply ignored;
    m_link.ExchangeIn(generation, WireProtocol::OpDestroyPort,
                      platform::DestroyPortRequest{ServiceLink::ServerPart(request.port)}, ignored);
}

// ---- connections -------------------------------------------------------------------------

platform::OpenServiceReply ServiceBackend::OpenService(const platform::OpenServiceRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.service);
    platform::OpenServiceReply reply;
    if (!m_link.ExchangeIn(
            generation, WireProtocol::OpOpenService,
            platform::OpenServiceRequest{ServiceLink::ServerPart(request.service), request.type},
            reply))
        return {platform::kStatusNoDevice, 0};
    if (reply.status == platform::kStatusSuccess)
        reply.connection = ServiceLink::ToClient(generation, reply.connection);
    return reply;
}

platform::StatusReply
ServiceBackend::CloseConnection(const platform::CloseConnectionRequest& request)
{
    platform::StatusReply reply;
    if (!m_link.ExchangeIn(
            ServiceLink::GenerationOf(request.connection), WireProtocol::OpCloseConnection,
            platform::CloseConnectionRequest{ServiceLink::ServerPart(request.connection)}, reply))
        return {platform::kStatusSuccess}; // the connection ended with its session
    return reply;
}

platform::StatusReply
ServiceBackend::SetNotificationPort(const platform::SetNotificationPortRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.connection);
    if (ServiceLink::GenerationOf(request.port) != generation)
        return {platform::kStatusBadArgument};
    platform::SetNotificationPortRequest forwarded = request;
    forwarded.connection = ServiceLink::ServerPart(request.connection);
    forwarded.port = ServiceLink::ServerPart(request.port);
    platform::StatusReply reply;
    if (!m_link.ExchangeIn(generation, WireProtocol::OpSetNotificationPort, forwarded, reply))
        return {platform::kStatusNoDevice};
    return reply;
}

platform::StatusReply ServiceBackend::MapMemory(const platform::MapMemoryRequest& request)
{
    platform::MapMemoryRequest forwarded = request;
    forwarded.connection = ServiceLink::ServerPart(request.connection);
    platform::StatusReply reply;
    if (!m_link.ExchangeIn(ServiceLink::GenerationOf(request.connection), WireProtocol::OpMapMemory,
                           forwarded, reply))
        return {request.map ? platform::kStatusNoDevice : platform::kStatusSuccess};
    return reply;
}

platform::CallMethodReply ServiceBackend::CallMethod(const platform::CallMethodRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.connection);
    platform::CallMethodReply reply;
    if (request.scalarInput.size() > WireProtocol::kMaxScalars ||
        request.structureInput.size() > WireProtocol::kMaxStructure ||
        request.scalarOutputCapacity > WireProtocol::kMaxScalars)
    {
        reply.status = platform::kStatusBadArgument;
        return reply;
    }
    const bool stale = !m_link.WithSession([&](const ServiceLink::Session& session)
                                           { return session.IsCurrent(generation); });
    if (stale)
    {
        reply.status = platform::kStatusNoDevice;
        return reply;
    }
    platform::CallMethodRequest forwarded = request;
    forwarded.connection = ServiceLink::ServerPart(request.connection);
    if (!m_link.ExchangeIn(generation, WireProtocol::OpCallMethod, forwarded, reply))
    {
        reply = platform::CallMethodReply{};
        reply.status = platform::kStatusIpcError;
    }
    return reply;
}

} // namespace ipc
