/*
 * Answers every backend operation at once and keeps no state except one id counter. Lookups find
 * nothing, opening a service fails with kStatusNoDevice, and so does anything that needs a
 * connection. Registrations and port allocations still succeed, so discovery can be set up before
 * a real backend exists.
 */
#include "platform/EmptyBackend.h"

namespace platform
{
void EmptyBackend::AttachNoticeSink(std::weak_ptr<NoticeSink>)
{
}

MatchServicesReply EmptyBackend::MatchServices(const MatchServicesRequest&)
{
    return {};
}

RegisterMatchingReply EmptyBackend::RegisterMatching(const RegisterMatchingRequest&)
{
    RegisterMatchingReply reply;
    // Registration succeeds with a fresh id and an empty initial list, so the first drain finds
    // nothing; no ServiceNotice ever follows.
    reply.registration = m_nextId++;
    return reply;
}

void EmptyBackend::UnregisterMatching(const UnregisterMatchingRequest&)
{
}

ParentReply EmptyBackend::GetParentEntry(const ParentRequest&)
{
    // kStatusNoDevice is how ParentReply says "no parent".
    return {kStatusNoDevice, 0};
}

PropertyReply EmptyBackend::GetProperty(const PropertyRequest&)
{
    return {};
}

void EmptyBackend::ReleaseEntry(const ReleaseEntryRequest&)
{
}

AllocatePortReply EmptyBackend::AllocatePort(const AllocatePortRequest&)
{
    // Ports and registrations draw on the same counter, starting at 1, so no two ids handed out
    // here are equal and none is 0.
    return {kStatusSuccess, m_nextId++};
}

void EmptyBackend::DestroyPort(const DestroyPortRequest&)
{
}

OpenServiceReply EmptyBackend::OpenService(const OpenServiceRequest&)
{
    return {kStatusNoDevice, 0};
}

StatusReply EmptyBackend::CloseConnection(const CloseConnectionRequest&)
{
    return {kStatusSuccess};
}

StatusReply EmptyBackend::SetNotificationPort(const SetNotificationPortRequest&)
{
    return {kStatusNoDevice};
}

StatusReply EmptyBackend::MapMemory(const MapMemoryRequest&)
{
    return {kStatusNoDevice};
}

CallMethodReply EmptyBackend::CallMethod(const CallMethodRequest&)
{
    CallMethodReply reply;
    // Only the status is set; both output vectors stay empty.
    reply.status = kStatusNoDevice;
    return reply;
}
} // namespace platform
