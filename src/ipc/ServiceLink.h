#pragma once

#include "ipc/ServiceConnector.h"
#include "ipc/ServiceEndpoint.h"
#include "ipc/ServiceRegistrations.h"
#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"
#include "platform/Expected.h"
#include "platform/KernelMessages.h"
#include "platform/NoticeSink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ipc
{
struct ServiceLinkOptions
{
    ServiceEndpoint endpoint = ServiceEndpoint::ForCurrentUser();
    int firstRetryIntervalMs = 50;
    int maxRetryIntervalMs = 1000;
    // A call with no answer for this long fails, and the service is taken as gone (its
    // session ends, so later calls fail at once until it answers again). Well below the
    // 5 s that a stopping thread is given, so a stalled service cannot hold a stop up.
    int callTimeoutMs = 2000;
};

// The life of a ServiceBackend's link to the simulator service: connects at once when a
// service runs, then keeps trying in the background (at most maxRetryIntervalMs apart);
// renews the registrations at each new service and publishes its services again; reads the
// session's notices on a thread of its own and hands them to the notice sink; abandons a
// session whose service stopped answering, and reports the services of a lost one
// terminated. Requests travel as exchanges on a small pool of call channels of the current
// session. Ids of a session's objects carry its generation: (generation << 40) | the
// service's id.
class ServiceLink
{
public:
    using Options = ServiceLinkOptions;

    // What the link and the forwarding of requests share, under the link's lock.
    struct Session
    {
        bool connected = false;
        std::uint32_t generation = 0; // the current (or last) session
        ServiceRegistrations registrations;
        platform::BackendId nextLocalId = 1;

        bool IsCurrent(std::uint32_t other) const { return connected && other == generation; }
    };

    explicit ServiceLink(Options options);
    ~ServiceLink();

    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    // Ends the link: no more notices, no reconnection; later exchanges fail. Idempotent.
    void Stop();
    bool IsConnected() const;
    std::uint32_t SessionCount() const;
    void AttachNoticeSink(std::weak_ptr<platform::NoticeSink> sink);

    // Runs a look or change at the shared session state under the link's lock.
    template <class Change> decltype(auto) WithSession(Change&& change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return change(m_shared);
    }

    static platform::BackendId ToClient(std::uint32_t generation, platform::BackendId serverId);
    static std::uint32_t GenerationOf(platform::BackendId clientId);
    static platform::BackendId ServerPart(platform::BackendId clientId);

    // The reply to a request, and the session that gave it.
    template <class Request> struct Answer
    {
        WireReplyTo<Request> reply;
        std::uint32_t generation = 0;
    };

    // One request and its reply on a channel of the current session. NotFound when there is
    // no session; any other failure drops the channel.
    template <class Request> platform::Expected<Answer<Request>> Call(const Request& request);
    // Same, but the request names objects of the given generation: stale ones fail at once,
    // and so does a reply that came from a later session.
    template <class Request>
    platform::Expected<WireReplyTo<Request>> CallIn(std::uint32_t generation,
                                                    const Request& request);

private:
    struct Channel
    {
        WireChannel wire;
        std::uint32_t generation = 0;
    };
    using ChannelPtr = std::unique_ptr<Channel>;

    // A channel of the current session. NotFound when there is none.
    platform::Expected<ChannelPtr> AcquireChannel();
    void ReleaseChannel(ChannelPtr channel);
    ChannelPtr OpenChannel(std::uint64_t session, std::uint64_t token,
                           std::uint32_t generation) const;

    void LinkLoop();
    bool TryConnect();
    void ReadNotices(WireChannel& channel, std::uint32_t generation);
    // Hands a notice on; false for a payload that is none.
    bool HandleNotice(const std::vector<std::uint8_t>& payload, std::uint32_t generation);
    void Disconnected(std::uint32_t generation);
    // Ends a session whose service stopped answering; the link thread reports it gone.
    void AbandonSession(std::uint32_t generation);
    std::shared_ptr<platform::NoticeSink> Sink() const;

    const Options m_options;
    const ServiceConnector m_connector;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Session m_shared;
    bool m_stopping = false;
    std::uint64_t m_session = 0;
    std::uint64_t m_token = 0;
    int m_noticeFd = -1; // for Stop(): shut down to end the link thread's read
    std::unique_ptr<WireChannel> m_noticeChannel; // a new session's, until the link takes it
    std::vector<ChannelPtr> m_idle;
    std::weak_ptr<platform::NoticeSink> m_sink;

    std::atomic<std::uint32_t> m_sequence{1};
    std::thread m_link;
};

template <class Request>
platform::Expected<ServiceLink::Answer<Request>> ServiceLink::Call(const Request& request)
{
    platform::Expected<ChannelPtr> channel = AcquireChannel();
    if (!channel)
        return channel.error();
    Answer<Request> answer;
    answer.generation = (*channel)->generation;
    WireChannel& wire = (*channel)->wire;
    const std::uint32_t sequence = m_sequence.fetch_add(1, std::memory_order_relaxed);
    if (platform::Expected<void> written = wire.Write(WireProtocol::Encode(sequence, request));
        !written)
        return written.error();
    const platform::Expected<WireChannel::Payload> payload = wire.Read(-1);
    if (!payload)
    {
        if (payload.error().kind == platform::Error::Kind::TimedOut)
            AbandonSession(answer.generation);
        return payload.error();
    }
    std::optional<WireReplyTo<Request>> reply =
        WireProtocol::DecodeReply<Request>(*payload, sequence);
    if (!reply) // out of step with the service: the channel is not reused
        return platform::Fail(platform::Error::Kind::Invalid, "the service's reply is malformed");
    answer.reply = std::move(*reply);
    ReleaseChannel(std::move(*channel));
    return answer;
}

template <class Request>
platform::Expected<WireReplyTo<Request>> ServiceLink::CallIn(std::uint32_t generation,
                                                             const Request& request)
{
    if (!WithSession([&](const Session& shared) { return shared.IsCurrent(generation); }))
        return platform::Fail(platform::Error::Kind::NotFound, "the session has ended");
    platform::Expected<Answer<Request>> answer = Call(request);
    if (!answer)
        return answer.error();
    // A session that ended and came back while the call was out must not mix ids.
    if (answer->generation != generation)
        return platform::Fail(platform::Error::Kind::NotFound, "the session has ended");
    return std::move(answer->reply);
}
} // namespace ipc
