/*
 * Serves the platform's driver-service calls by forwarding them over a ServiceLink and translating
 * ids in both directions. Each id handed to a caller is tagged by ToClient with the session
 * generation it came from. Each incoming id is split by GenerationOf and ServerPart and sent with
 * CallIn under that generation. Generation 0 marks ids made here without the service: matching
 * registrations kept while the service cannot take them, and notification ports. Matching
 * registrations and published services are recorded in the session under WithSession. Link
 * failures are mapped per call to a status, or to success where nothing is left to undo.
 */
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
    // A backend dropped without an explicit Stop still shuts its link down here.
    Stop();
}

std::shared_ptr<ServiceBackend> ServiceBackend::InstallAsDefault()
{
    // It is made shared because it is both handed to SetDefaultBackend and returned to the caller.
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
    platform::Expected<ServiceLink::Answer<platform::MatchServicesRequest>> answer =
        m_link.Call(request);
    if (!answer)
    {
        // No service, no driver: nothing matches. But a service that failed to answer may
        // still serve its DACs: that is an error, not an empty registry.
        if (answer.error().kind == platform::Error::Kind::NotFound)
            return {};
        return {platform::kStatusIpcError, {}};
    }
    const std::uint32_t generation = answer->generation;
    platform::MatchServicesReply& reply = answer->reply;
    // Every returned id is translated. Only an answer from the session that is still current is
    // also published to its registrations, so an answer from a session replaced during the call is
    // returned but not recorded.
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
    platform::Expected<ServiceLink::Answer<platform::RegisterMatchingRequest>> answer =
        m_link.Call(request);
    // The generation compare and the Add run inside one WithSession call, so both see the same
    // session state.
    return m_link.WithSession([&](ServiceLink::Session& session)
                              { return Registered(request, answer, session); });
}

platform::RegisterMatchingReply ServiceBackend::Registered(
    const platform::RegisterMatchingRequest& request,
    platform::Expected<ServiceLink::Answer<platform::RegisterMatchingRequest>>& answer,
    ServiceLink::Session& session)
{
    // A failed call, a non-success status, an answer from an older session, or a disconnected
    // session all fall back to a local registration. That fallback still reports success to the
    // caller.
    if (!answer || answer->reply.status != platform::kStatusSuccess ||
        answer->generation != session.generation || !session.connected)
    {
        // Registered here only; the service learns of it when it (re)connects. The ids above
        // every session's keep it apart from the service's.
        const platform::BackendId local = ServiceLink::ToClient(0, session.nextLocalId++);
        // Generation 0 and server id 0 mark the registration as unknown to the service.
        // UnregisterMatching then makes no service call for it.
        session.registrations.Add(local, {request.className, request.notice, 0, 0});
        return platform::RegisterMatchingReply{platform::kStatusSuccess, local, {}};
    }
    const std::uint32_t generation = answer->generation;
    platform::RegisterMatchingReply& reply = answer->reply;
    const platform::BackendId client = ServiceLink::ToClient(generation, reply.registration);
    // Keeps the generation and the service's own id, so UnregisterMatching can address this
    // registration in the session that made it.
    session.registrations.Add(client,
                              {request.className, request.notice, generation, reply.registration});
    reply.registration = client;
    // The services that already matched at registration are translated and published as this
    // registration's first services.
    for (platform::BackendId& service : reply.initial)
    {
        service = ServiceLink::ToClient(generation, service);
        session.registrations.Publish(service, request.className);
    }
    return std::move(reply);
}

void ServiceBackend::UnregisterMatching(const platform::UnregisterMatchingRequest& request)
{
    std::uint32_t generation = 0;
    platform::BackendId serverId = 0;
    const bool removed = m_link.WithSession(
        [&](ServiceLink::Session& session)
        {
            ServiceRegistrations::Registration registration;
            // An id that Remove does not know returns here without any service call.
            if (!session.registrations.Remove(request.registration, session.generation,
                                              registration))
                return false;
            generation = registration.generation;
            serverId = registration.serverId;
            return true;
        });
    if (!removed)
        return;
    // A local registration has nothing at the service to undo.
    if (generation == 0)
        return;
    // Nothing to do about a failure: the registration goes with its session either way.
    static_cast<void>(m_link.CallIn(generation, platform::UnregisterMatchingRequest{serverId}));
}

// ---- registry entries --------------------------------------------------------------------

platform::ParentReply ServiceBackend::GetParentEntry(const platform::ParentRequest& request)
{
    // The parent is re-tagged with the same generation as the entry, so it can be passed back into
    // further calls. A link failure gives kStatusNoDevice and parent 0.
    const std::uint32_t generation = ServiceLink::GenerationOf(request.entry);
    platform::Expected<platform::ParentReply> reply = m_link.CallIn(
        generation, platform::ParentRequest{ServiceLink::ServerPart(request.entry), request.plane});
    if (!reply)
        return {platform::kStatusNoDevice, 0};
    if (reply->status == platform::kStatusSuccess)
        reply->parent = ServiceLink::ToClient(generation, reply->parent);
    return std::move(*reply);
}

platform::PropertyReply ServiceBackend::GetProperty(const platform::PropertyRequest& request)
{
    platform::Expected<platform::PropertyReply> reply = m_link.CallIn(
        ServiceLink::GenerationOf(request.entry),
        platform::PropertyRequest{ServiceLink::ServerPart(request.entry), request.key});
    // A link failure gives a default-constructed reply.
    if (!reply)
        return {};
    return std::move(*reply);
}

void ServiceBackend::ReleaseEntry(const platform::ReleaseEntryRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.entry);
    // Entries whose generation is no longer current are dropped without a call.
    if (!m_link.WithSession([&](const ServiceLink::Session& session)
                            { return session.IsCurrent(generation); }))
        return; // the entry went with its session
    static_cast<void>(m_link.CallIn(
        generation, platform::ReleaseEntryRequest{ServiceLink::ServerPart(request.entry)}));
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
                // The id is local with generation 0, and DestroyPort ignores it.
                return {platform::kStatusSuccess, ServiceLink::ToClient(0, session.nextLocalId++)};
            });
    }
    platform::Expected<ServiceLink::Answer<platform::AllocatePortRequest>> answer =
        m_link.Call(request);
    // A link failure gives kStatusError and port 0.
    if (!answer)
        return {platform::kStatusError, 0};
    platform::AllocatePortReply& reply = answer->reply;
    if (reply.status == platform::kStatusSuccess)
        reply.port = ServiceLink::ToClient(answer->generation, reply.port);
    return std::move(reply);
}

void ServiceBackend::DestroyPort(const platform::DestroyPortRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.port);
    // Local ports have no counterpart at the service.
    if (generation == 0)
        return;
    static_cast<void>(m_link.CallIn(
        generation, platform::DestroyPortRequest{ServiceLink::ServerPart(request.port)}));
}

// ---- connections -------------------------------------------------------------------------

platform::OpenServiceReply ServiceBackend::OpenService(const platform::OpenServiceRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.service);
    platform::Expected<platform::OpenServiceReply> reply = m_link.CallIn(
        generation,
        platform::OpenServiceRequest{ServiceLink::ServerPart(request.service), request.type});
    if (!reply)
        return {platform::kStatusNoDevice, 0};
    if (reply->status == platform::kStatusSuccess)
        reply->connection = ServiceLink::ToClient(generation, reply->connection);
    return std::move(*reply);
}

platform::StatusReply
ServiceBackend::CloseConnection(const platform::CloseConnectionRequest& request)
{
    const platform::Expected<platform::StatusReply> reply = m_link.CallIn(
        ServiceLink::GenerationOf(request.connection),
        platform::CloseConnectionRequest{ServiceLink::ServerPart(request.connection)});
    if (!reply)
        return {platform::kStatusSuccess}; // the connection ended with its session
    return *reply;
}

platform::StatusReply
ServiceBackend::SetNotificationPort(const platform::SetNotificationPortRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.connection);
    // Both ids are sent as server parts under one generation, so they must come from the same
    // session. For example, a local port (generation 0) paired with a connection from generation 3
    // gives kStatusBadArgument without a call.
    if (ServiceLink::GenerationOf(request.port) != generation)
        return {platform::kStatusBadArgument};
    platform::SetNotificationPortRequest forwarded = request;
    forwarded.connection = ServiceLink::ServerPart(request.connection);
    forwarded.port = ServiceLink::ServerPart(request.port);
    const platform::Expected<platform::StatusReply> reply = m_link.CallIn(generation, forwarded);
    if (!reply)
        return {platform::kStatusNoDevice};
    return *reply;
}

platform::StatusReply ServiceBackend::MapMemory(const platform::MapMemoryRequest& request)
{
    platform::MapMemoryRequest forwarded = request;
    forwarded.connection = ServiceLink::ServerPart(request.connection);
    const platform::Expected<platform::StatusReply> reply =
        m_link.CallIn(ServiceLink::GenerationOf(request.connection), forwarded);
    // After a link failure, a map request reports kStatusNoDevice, while an unmap reports success,
    // as CloseConnection does.
    if (!reply)
        return {request.map ? platform::kStatusNoDevice : platform::kStatusSuccess};
    return *reply;
}

platform::CallMethodReply ServiceBackend::CallMethod(const platform::CallMethodRequest& request)
{
    const std::uint32_t generation = ServiceLink::GenerationOf(request.connection);
    platform::CallMethodReply refused;
    // Sizes are checked against the wire limits before the session check or any call.
    if (request.scalarInput.size() > WireProtocol::kMaxScalars ||
        request.structureInput.size() > WireProtocol::kMaxStructure ||
        request.scalarOutputCapacity > WireProtocol::kMaxScalars)
    {
        refused.status = platform::kStatusBadArgument;
        return refused;
    }
    // A stale generation gives kStatusNoDevice without a call, while a link failure after
    // forwarding gives kStatusIpcError. Callers can therefore tell a vanished device from a broken
    // link.
    const bool stale = !m_link.WithSession([&](const ServiceLink::Session& session)
                                           { return session.IsCurrent(generation); });
    if (stale)
    {
        refused.status = platform::kStatusNoDevice;
        return refused;
    }
    platform::CallMethodRequest forwarded = request;
    forwarded.connection = ServiceLink::ServerPart(request.connection);
    platform::Expected<platform::CallMethodReply> reply = m_link.CallIn(generation, forwarded);
    if (!reply)
    {
        refused.status = platform::kStatusIpcError;
        return refused;
    }
    return std::move(*reply);
}

} // namespace ipc
