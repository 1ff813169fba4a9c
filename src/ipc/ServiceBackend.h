#pragma once

#include "ipc/ServiceConnector.h"
#include "ipc/ServiceEndpoint.h"
#include "ipc/ServiceRegistrations.h"
#include "platform/KernelBackend.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ipc
{
class WireChannel;
class WireWriter;
class WireReader;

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
class ServiceBackend final : public platform::KernelBackend
{
public:
    struct Options
    {
        ServiceEndpoint endpoint = ServiceEndpoint::ForCurrentUser();
        int firstRetryIntervalMs = 50;
        int maxRetryIntervalMs = 1000;
        // A call with no answer for this long fails, and the service is taken as gone (its
        // session ends, so later calls fail at once until it answers again). Well below the
        // 5 s that a stopping thread is given, so a stalled service cannot hold a stop up.
        int callTimeoutMs = 2000;
    };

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
    struct Channel;
    using ChannelPtr = std::unique_ptr<Channel>;

    // ---- ids: a session's objects are (generation << 40) | the service's id ----------------
    static platform::BackendId ToClient(std::uint32_t generation, platform::BackendId serverId);
    static std::uint32_t GenerationOf(platform::BackendId clientId);
    static platform::BackendId ServerPart(platform::BackendId clientId);

    // ---- exchanges -------------------------------------------------------------------------
    // A channel of the current session; null when there is none. Records its generation.
    ChannelPtr AcquireChannel(std::uint32_t& generation);
    void ReleaseChannel(ChannelPtr channel);
    // One request and its reply on a channel of the given generation. False (and the channel
    // dropped) when the exchange failed; the reply is then untouched.
    template <class Request, class Reply>
    bool Exchange(std::uint16_t op, const Request& request, Reply& reply,
                  std::uint32_t& generation);
    // Same, but the request names objects of the given generation: stale ones fail at once.
    template <class Request, class Reply>
    bool ExchangeIn(std::uint32_t generation, std::uint16_t op, const Request& request,
                    Reply& reply);
    ChannelPtr OpenChannel(std::uint64_t session, std::uint64_t token,
                           std::uint32_t generation) const;

    // ---- link --------------------------------------------------------------------------------
    void LinkLoop();
    bool TryConnect();
    void ReadNotices(WireChannel& channel, std::uint32_t generation);
    void HandleNotice(const std::vector<std::uint8_t>& payload, std::uint32_t generation,
                      bool& valid);
    void Disconnected(std::uint32_t generation);
    // Ends a session whose service stopped answering; the link thread reports it gone.
    void AbandonSession(std::uint32_t generation);
    std::shared_ptr<platform::NoticeSink> Sink() const;

    const Options m_options;
    const ServiceConnector m_connector;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_connected = false;
    std::uint32_t m_generation = 0; // the current (or last) session
    std::uint64_t m_session = 0;
    std::uint64_t m_token = 0;
    int m_noticeFd = -1; // for Stop(): shut down to end the link thread's read
    std::unique_ptr<WireChannel> m_noticeChannel; // a new session's, until the link takes it
    std::vector<ChannelPtr> m_idle;
    ServiceRegistrations m_registrations;
    platform::BackendId m_nextLocalId = 1;
    std::weak_ptr<platform::NoticeSink> m_sink;

    std::atomic<std::uint32_t> m_sequence{1};
    std::thread m_link;
};

} // namespace ipc
