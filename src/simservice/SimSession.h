#pragma once

#include "platform/KernelMessages.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace ipc
{
class WireChannel;
class WireReader;
} // namespace ipc

namespace sim
{
class SimKernel;
class SimSessionTable;

// One client process of the service: its own socket carries the notices of its
// registrations and connections, call channels attached to it carry its backend requests,
// one at a time, each answered once. It may only name objects that were handed to it; when
// its own socket closes, everything it still holds is closed and released. It holds a bounded
// number of registrations, ports and connections each; beyond that its requests are refused
// with kStatusNoMemory.
class SimSession
{
public:
    SimSession(std::uint64_t id, std::uint64_t token, SimKernel& kernel, SimSessionTable& table,
               std::size_t maxHeldPerKind);

    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

    std::uint64_t Id() const { return m_id; }
    std::uint64_t Token() const { return m_token; }

    // Serves the session's own socket: welcomes the client with the session's id and token,
    // then waits for the socket's end (the client sends nothing more on it) and ends the
    // session.
    void ServeNotices(ipc::WireChannel& channel, std::uint32_t sequence,
                      const std::atomic<bool>& stopping);
    // Serves a call channel attached to the session until it closes or turns out of step.
    void ServeCalls(ipc::WireChannel& channel, std::uint32_t sequence,
                    const std::atomic<bool>& stopping);

    // Services that a notice tells the session about become its own; false once it ended.
    bool AdoptEntries(const std::vector<platform::BackendId>& services);
    // Sends a notice on the session's own socket. A client that does not take its notices
    // loses its session.
    void SendNotice(const std::vector<std::uint8_t>& payload);

private:
    using IdSet = std::set<platform::BackendId>;
    enum class Adoption
    {
        Done,
        Closed, // the session has ended meanwhile
        Full    // the set holds its limit already
    };

    bool Owns(const IdSet SimSession::*set, platform::BackendId id);
    // Removes an entry the session holds; false when it held none (or has ended). last says
    // whether no other session holds it either.
    bool LetGoEntry(platform::BackendId entry, bool& last);
    // Adds one id to a set that may hold at most the session's limit.
    Adoption AdoptUpTo(IdSet SimSession::*set, platform::BackendId id);
    bool IsFull(const IdSet SimSession::*set);
    // Removes an id the session holds; false when it held none (or has ended).
    bool Release(IdSet SimSession::*set, platform::BackendId id);
    void End();

    // The reply to one request; none when the client is out of step (the channel is dropped
    // then).
    std::optional<std::vector<std::uint8_t>> HandleCall(const std::vector<std::uint8_t>& payload);
    template <class Request>
    std::optional<std::vector<std::uint8_t>> Answer(ipc::WireReader& in, std::uint32_t sequence);

    // The calls, one per request (the reply each must give is the request's own); false when
    // the client is out of step.
    bool Handle(const platform::MatchServicesRequest& request,
                platform::MatchServicesReply& result);
    bool Handle(const platform::RegisterMatchingRequest& request,
                platform::RegisterMatchingReply& result);
    bool RegisterWithKernel(const platform::RegisterMatchingRequest& request,
                            platform::RegisterMatchingReply& result);
    bool Handle(const platform::UnregisterMatchingRequest& request, platform::StatusReply& result);
    bool Handle(const platform::ParentRequest& request, platform::ParentReply& result);
    bool Handle(const platform::PropertyRequest& request, platform::PropertyReply& result);
    bool Handle(const platform::ReleaseEntryRequest& request, platform::StatusReply& result);
    bool Handle(const platform::AllocatePortRequest& request, platform::AllocatePortReply& result);
    bool Handle(const platform::DestroyPortRequest& request, platform::StatusReply& result);
    bool Handle(const platform::OpenServiceRequest& request, platform::OpenServiceReply& result);
    bool Handle(const platform::CloseConnectionRequest& request, platform::StatusReply& result);
    bool Handle(const platform::SetNotificationPortRequest& request, platform::StatusReply& result);
    bool Handle(const platform::MapMemoryRequest& request, platform::StatusReply& result);
    bool Handle(const platform::CallMethodRequest& request, platform::CallMethodReply& result);

    const std::uint64_t m_id;
    const std::uint64_t m_token;
    SimKernel& m_kernel;
    SimSessionTable& m_table;
    const std::size_t m_maxHeldPerKind;

    std::mutex m_mutex; // everything below up to m_writeMutex
    bool m_closed = false;
    IdSet m_entries;
    IdSet m_registrations;
    IdSet m_connections;
    IdSet m_ports;
    std::set<int> m_callFds;

    std::mutex m_writeMutex;
    ipc::WireChannel* m_notices = nullptr; // while ServeNotices serves it
};
} // namespace sim
