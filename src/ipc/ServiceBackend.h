#pragma once

#include "ipc/ServiceLink.h"
#include "platform/KernelBackend.h"

#include <cstdint>
#include <memory>

namespace ipc
{

// The kernel backend that reaches the simulated driver in the simulator service
// (vuxa-dac-sim) over its local socket. Every request is one synchronous exchange on a call
// channel (a small pool, so threads do not queue behind each other); the service pushes
// publish, terminate and data-queue notices on the session's own socket, which a link thread
// reads and hands to the notice sink (the facade, which delivers them on run loops).
//
// No service means no driver: matching finds nothing, and the link thread keeps trying to
// connect in the background, at most maxRetryIntervalMs apart. When the service goes away,
// every service it had published is reported terminated to the terminate registrations, and
// calls on its objects fail (kStatusNoDevice, or kStatusIpcError for a call that was under
// way); when a service comes back, the registrations are renewed there and its services are
// published again. Ids handed out carry the session they belong to, so an object of a lost
// session is never confused with one of the next.
//
// This class forwards each request, translating ids between the session's and the
// caller's; the link's life (connecting, reconnecting, reading notices, abandoning a
// session) is ServiceLink's.
class ServiceBackend final : public platform::KernelBackend
{
public:
    using Options = ServiceLinkOptions;

    // Connects at once when a service runs (so the first enumeration finds its DACs), then
    // keeps the link in the background. The default endpoint is the user's fixed one; only
    // tests give another.
    ServiceBackend();
    explicit ServiceBackend(Options options);
    ~ServiceBackend() override;

    ServiceBackend(const ServiceBackend&) = delete;
    ServiceBackend& operator=(const ServiceBackend&) = delete;

    // What the application's main() calls: makes the backend for the user's endpoint and
    // installs it as the process default (SetDefaultBackend). Keep the result until shutdown
    // and call Stop() on it before the message loop ends.
    static std::shared_ptr<ServiceBackend> InstallAsDefault();

    // Ends the link: no more notices, no reconnection; later calls fail. Idempotent.
    void Stop();

    bool IsConnected() const;
    // Sessions established so far (each connection to a service is one).
    std::uint32_t SessionCount() const;

    void AttachNoticeSink(std::weak_ptr<platform::NoticeSink> sink) override;
    platform::MatchServicesReply
    MatchServices(const platform::MatchServicesRequest& request) override;
    platform::RegisterMatchingReply
    RegisterMatching(const platform::RegisterMatchingRequest& request) override;
    void UnregisterMatching(const platform::UnregisterMatchingRequest& request) override;
    platform::ParentReply GetParentEntry(const platform::ParentRequest& request) override;
    platform::PropertyReply GetProperty(const platform::PropertyRequest& request) override;
    void ReleaseEntry(const platform::ReleaseEntryRequest& request) override;
    platform::AllocatePortReply AllocatePort(const platform::AllocatePortRequest& request) override;
    void DestroyPort(const platform::DestroyPortRequest& request) override;
    platform::OpenServiceReply OpenService(const platform::OpenServiceRequest& request) override;
    platform::StatusReply CloseConnection(const platform::CloseConnectionRequest& request) override;
    platform::StatusReply
    SetNotificationPort(const platform::SetNotificationPortRequest& request) override;
    platform::StatusReply MapMemory(const platform::MapMemoryRequest& request) override;
    platform::CallMethodReply CallMethod(const platform::CallMethodRequest& request) override;

private:
    // The registration the service made, or one made here only when the service did not
    // take it (none runs, or it failed): renewed at the next session.
    static platform::RegisterMatchingReply
    Registered(const platform::RegisterMatchingRequest& request,
               platform::Expected<ServiceLink::Answer<platform::RegisterMatchingRequest>>& answer,
               ServiceLink::Session& session);

    ServiceLink m_link;
};

} // namespace ipc
