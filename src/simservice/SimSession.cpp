/*
 * Answers one client process's backend requests against the simulated kernel and keeps the sets of
 * ids that client may name. ServeNotices welcomes the session's own socket and, when that socket
 * ends, End closes and releases everything the session still holds. ServeCalls reads call frames
 * one at a time: HandleCall decodes the header, and Answer dispatches to the Handle overload for
 * the request type. Each Handle checks ownership in the sets under m_mutex, calls the kernel
 * without that lock, then adopts new ids and routes them in SimSessionTable. Once m_closed is set,
 * every ownership check fails and adoption returns Closed.
 */
#include "simservice/SimSession.h"

#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"
#include "sim/SimKernel.h"
#include "simservice/SimSessionTable.h"

#include <sys/socket.h>

namespace sim
{
using ipc::WireChannel;
using ipc::WireProtocol;
using ipc::WireReader;
using ipc::WireWriter;
using platform::BackendId;

namespace
{
// Bounds how long one write on the session's own socket may block. Past it the write fails, and
// SendNotice shuts the socket down and stops sending on it.
constexpr int kNoticeSendTimeoutMs = 2000;
// The answer to a request that names an object the session does not hold.
const platform::StatusReply kRefused{platform::kStatusBadArgument};
} // namespace

SimSession::SimSession(std::uint64_t id, std::uint64_t token, SimKernel& kernel,
                       SimSessionTable& table, std::size_t maxHeldPerKind)
    : m_id(id), m_token(token), m_kernel(kernel), m_table(table), m_maxHeldPerKind(maxHeldPerKind)
{
}

// ---- serving -----------------------------------------------------------------------------

void SimSession::ServeNotices(WireChannel& channel, std::uint32_t sequence,
                              const std::atomic<bool>& stopping)
{
    // Set before the welcome, so the welcome's own write is bounded too.
    channel.Socket().SetSendTimeout(kNoticeSendTimeoutMs);
    WireWriter reply =
        WireProtocol::Begin(WireProtocol::OpOpenSession | WireProtocol::kReplyFlag, sequence);
    WireProtocol::Write(reply, WireProtocol::Welcome{platform::kStatusSuccess, m_id, m_token});
    bool ok = false;
    {
        // The welcome is written under m_writeMutex, the same lock SendNotice takes, and m_notices
        // is set in that same step. So no notice can go out before the welcome.
        std::lock_guard<std::mutex> lock(m_writeMutex);
        m_notices = &channel;
        ok = bool(channel.Write(reply.Data()));
    }
    // The owner sends nothing more on this socket: anything but its end is a fault.
    if (ok && !stopping)
        static_cast<void>(channel.Read(-1));
    // Reached on the socket's end, a failed welcome or a stop, so the session ends whenever its
    // own socket stops being served.
    End();
}

void SimSession::ServeCalls(WireChannel& channel, std::uint32_t sequence,
                            const std::atomic<bool>& stopping)
{
    const int fd = channel.Socket().Fd();
    {
        // A session that has already ended gets no welcome, and this channel is dropped at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        // The fd is recorded so End can shut this channel down and make its blocked Read(-1)
        // return.
        m_callFds.insert(fd);
    }
    WireWriter welcome =
        WireProtocol::Begin(WireProtocol::OpAttachCalls | WireProtocol::kReplyFlag, sequence);
    WireProtocol::Write(welcome, WireProtocol::Welcome{});
    bool ok = bool(channel.Write(welcome.Data()));
    // A failed read, a request that is out of step, or a failed write ends the loop. Every request
    // answered gets exactly one reply.
    while (ok && !stopping)
    {
        const platform::Expected<WireChannel::Payload> payload = channel.Read(-1);
        std::optional<std::vector<std::uint8_t>> reply;
        if (payload)
            reply = HandleCall(*payload);
        ok = reply && channel.Write(*reply);
    }
    // The fd is forgotten under the lock, so End never shuts down a descriptor after this channel
    // is done with it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callFds.erase(fd);
}

void SimSession::SendNotice(const std::vector<std::uint8_t>& payload)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_notices == nullptr)
        return;
    // A failed write, including one past the send time-out, shuts the socket down and stops all
    // further notices to this session.
    if (!m_notices->Write(payload))
    {
        m_notices->Socket().Shutdown();
        m_notices = nullptr;
    }
}

void SimSession::End()
{
    {
        // The notice channel is forgotten first, so SendNotice cannot write to a channel whose
        // ServeNotices is returning.
        std::lock_guard<std::mutex> lock(m_writeMutex);
        m_notices = nullptr;
    }
    IdSet entries, registrations, connections, ports;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        // Shutting each call socket down makes its blocked read return, so every ServeCalls loop
        // of this session finishes.
        for (const int fd : m_callFds)
            ::shutdown(fd, SHUT_RDWR);
        // The sets are moved out under the lock, and the kernel is called only after the lock is
        // released. Because m_closed is set, no id can join the emptied sets later.
        entries.swap(m_entries);
        registrations.swap(m_registrations);
        connections.swap(m_connections);
        ports.swap(m_ports);
    }
    // What a process leaves behind when it ends: its user clients close, its registrations
    // and ports go, its references are given back. The kernel lets go of the registrations
    // before their routes go, so no notice of theirs comes without one.
    for (const BackendId id : connections)
        m_kernel.CloseConnection({id});
    for (const BackendId id : registrations)
        m_kernel.UnregisterMatching({id});
    for (const BackendId id : ports)
        m_kernel.DestroyPort({id});
    // The routes of the session's registrations and connections go once their objects are gone in
    // the kernel.
    m_table.Close(m_id, registrations, connections);
    // An entry's kernel reference is given back only when no other session still counts it.
    for (const BackendId id : entries)
        if (m_table.LetGoEntry(id))
            m_kernel.ReleaseEntry({id});
}

// ---- what the session holds --------------------------------------------------------------

bool SimSession::Owns(const IdSet SimSession::*set, BackendId id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A closed session owns nothing, whatever its sets still held.
    return !m_closed && (this->*set).count(id) != 0;
}

bool SimSession::AdoptEntries(const std::vector<BackendId>& entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    std::vector<BackendId> added;
    // Only entries new to this session are counted in the table, so each entry counts once per
    // session. For example, matching [4, 7] while already holding 7 adds a holder only for 4.
    for (const BackendId entry : entries)
        if (m_entries.insert(entry).second)
            added.push_back(entry);
    m_table.HoldEntries(added);
    return true;
}

bool SimSession::LetGoEntry(BackendId entry, bool& last)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed || m_entries.erase(entry) == 0)
        return false;
    // last is true when the table has no other holder left for the entry.
    last = m_table.LetGoEntry(entry);
    return true;
}

SimSession::Adoption SimSession::AdoptUpTo(IdSet SimSession::*set, BackendId id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return Adoption::Closed;
    // For example, with maxHeldPerKind 256 and 256 ports held, a 257th port is refused as Full.
    if ((this->*set).size() >= m_maxHeldPerKind)
        return Adoption::Full;
    (this->*set).insert(id);
    return Adoption::Done;
}

bool SimSession::IsFull(const IdSet SimSession::*set)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked before the kernel call, so nothing is created only to be thrown away. AdoptUpTo
    // checks again, because another call channel of the session may fill the set meanwhile.
    return (this->*set).size() >= m_maxHeldPerKind;
}

bool SimSession::Release(IdSet SimSession::*set, BackendId id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_closed && (this->*set).erase(id) != 0;
}

// ---- calls -------------------------------------------------------------------------------

template <class Request>
std::optional<std::vector<std::uint8_t>> SimSession::Answer(WireReader& in, std::uint32_t sequence)
{
    // Either empty result means the client is out of step: the request does not decode, or its
    // Handle found the session ended. The channel is dropped then.
    Request request;
    if (!WireProtocol::Read(in, request))
        return std::nullopt;
    ipc::WireReplyTo<Request> result;
    if (!Handle(request, result))
        return std::nullopt;
    return WireProtocol::EncodeReply<Request>(sequence, result);
}

std::optional<std::vector<std::uint8_t>>
SimSession::HandleCall(const std::vector<std::uint8_t>& payload)
{
    WireReader in(payload);
    WireProtocol::Header header;
    if (!WireProtocol::ReadHeader(in, header))
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> reply;
    // Not a call: the client is out of step, drop it.
    ipc::VisitWireCall(header.op,
                       [&](auto call)
                       {
                           // If the lambda never runs for this op, reply stays empty.
                           reply = Answer<typename decltype(call)::Type>(in, header.sequence);
                           return reply.has_value();
                       });
    return reply;
}

bool SimSession::Handle(const platform::MatchServicesRequest& request,
                        platform::MatchServicesReply& result)
{
    // Every service the kernel matched becomes held by the session, so the client may name it in
    // later requests.
    result = m_kernel.MatchServices(request);
    return AdoptEntries(result.services);
}

bool SimSession::Handle(const platform::RegisterMatchingRequest& request,
                        platform::RegisterMatchingReply& result)
{
    // Notices of the new registration may come before it has a route: they are held until
    // then, and only while it is under way.
    m_table.BeginRegistration();
    // Begin and End bracket the kernel call and the routing of early notices. When no registration
    // is left under way, EndRegistration drops the notices still held.
    const bool ok = RegisterWithKernel(request, result);
    m_table.EndRegistration();
    return ok;
}

bool SimSession::RegisterWithKernel(const platform::RegisterMatchingRequest& request,
                                    platform::RegisterMatchingReply& result)
{
    // The reply starts as kStatusNoMemory, which is what the client gets when its registrations
    // are already at the limit.
    result = {platform::kStatusNoMemory, 0, {}};
    if (!IsFull(&SimSession::m_registrations))
        result = m_kernel.RegisterMatching(request);
    if (result.status == platform::kStatusSuccess)
    {
        const Adoption adopted = AdoptUpTo(&SimSession::m_registrations, result.registration);
        // A registration that cannot be kept is unregistered again. Full turns into a
        // kStatusNoMemory reply; a session that ended meanwhile returns false, and the channel is
        // dropped.
        if (adopted != Adoption::Done || !AdoptEntries(result.initial))
        {
            m_kernel.UnregisterMatching({result.registration});
            if (adopted != Adoption::Full)
                return false;
            result = {platform::kStatusNoMemory, 0, {}};
        }
    }
    if (result.status == platform::kStatusSuccess)
    {
        // Notices that came while the registration had no route yet go to the session now.
        for (const auto& notice : m_table.RouteRegistration(m_id, result.registration))
            m_table.RouteServiceNotice(notice);
    }
    return true;
}

bool SimSession::Handle(const platform::UnregisterMatchingRequest& request,
                        platform::StatusReply& result)
{
    result = kRefused;
    // Only the session holding the registration may end it. Its route is dropped before the kernel
    // call, so notices sent during unregistering find no route.
    if (!Release(&SimSession::m_registrations, request.registration))
        return true;
    m_table.DropRegistration(request.registration);
    m_kernel.UnregisterMatching(request);
    result = {};
    return true;
}

bool SimSession::Handle(const platform::ParentRequest& request, platform::ParentReply& result)
{
    result = {platform::kStatusBadArgument, 0};
    // The child entry must be held. The parent the kernel returns becomes held too; false here
    // means only that the session ended meanwhile.
    if (!Owns(&SimSession::m_entries, request.entry))
        return true;
    result = m_kernel.GetParentEntry(request);
    return result.status != platform::kStatusSuccess || AdoptEntries({result.parent});
}

bool SimSession::Handle(const platform::PropertyRequest& request, platform::PropertyReply& result)
{
    if (Owns(&SimSession::m_entries, request.entry))
        result = m_kernel.GetProperty(request);
    return true;
}

bool SimSession::Handle(const platform::ReleaseEntryRequest& request, platform::StatusReply& result)
{
    bool last = false;
    // The kernel releases the entry only when this session was its last holder, so other sessions
    // keep their reference.
    const bool owned = LetGoEntry(request.entry, last);
    if (owned && last)
        m_kernel.ReleaseEntry(request);
    result = owned ? platform::StatusReply{} : kRefused;
    return true;
}

bool SimSession::Handle(const platform::AllocatePortRequest& request,
                        platform::AllocatePortReply& result)
{
    result = {platform::kStatusNoMemory, 0};
    if (!IsFull(&SimSession::m_ports))
        result = m_kernel.AllocatePort(request);
    if (result.status != platform::kStatusSuccess)
        return true;
    // Full and Closed both give the port back to the kernel, but only Closed drops the channel.
    const Adoption adopted = AdoptUpTo(&SimSession::m_ports, result.port);
    if (adopted == Adoption::Done)
        return true;
    m_kernel.DestroyPort({result.port});
    result = {platform::kStatusNoMemory, 0};
    return adopted != Adoption::Closed;
}

bool SimSession::Handle(const platform::DestroyPortRequest& request, platform::StatusReply& result)
{
    const bool owned = Release(&SimSession::m_ports, request.port);
    if (owned)
        m_kernel.DestroyPort(request);
    result = owned ? platform::StatusReply{} : kRefused;
    return true;
}

bool SimSession::Handle(const platform::OpenServiceRequest& request,
                        platform::OpenServiceReply& result)
{
    result = {platform::kStatusBadArgument, 0};
    // Opening a service needs its registry entry to be held by this session.
    if (!Owns(&SimSession::m_entries, request.service))
        return true;
    result = {platform::kStatusNoMemory, 0};
    if (!IsFull(&SimSession::m_connections))
        result = m_kernel.OpenService(request);
    if (result.status != platform::kStatusSuccess)
        return true;
    const Adoption adopted = AdoptUpTo(&SimSession::m_connections, result.connection);
    if (adopted == Adoption::Done)
    {
        // The route is made after adoption, so queue notices of this connection reach this
        // session's own socket.
        m_table.RouteConnection(m_id, result.connection);
        return true;
    }
    m_kernel.CloseConnection({result.connection});
    result = {platform::kStatusNoMemory, 0};
    return adopted != Adoption::Closed;
}

bool SimSession::Handle(const platform::CloseConnectionRequest& request,
                        platform::StatusReply& result)
{
    result = kRefused;
    if (!Release(&SimSession::m_connections, request.connection))
        return true;
    // The route goes before the close, and the kernel's own status becomes the reply.
    m_table.DropConnection(request.connection);
    result = m_kernel.CloseConnection(request);
    return true;
}

bool SimSession::Handle(const platform::SetNotificationPortRequest& request,
                        platform::StatusReply& result)
{
    result = kRefused;
    // Both the connection and the port must belong to this session.
    if (Owns(&SimSession::m_connections, request.connection) &&
        Owns(&SimSession::m_ports, request.port))
        result = m_kernel.SetNotificationPort(request);
    return true;
}

bool SimSession::Handle(const platform::MapMemoryRequest& request, platform::StatusReply& result)
{
    result = kRefused;
    if (Owns(&SimSession::m_connections, request.connection))
        result = m_kernel.MapMemory(request);
    return true;
}

bool SimSession::Handle(const platform::CallMethodRequest& request,
                        platform::CallMethodReply& result)
{
    result.status = platform::kStatusBadArgument;
    if (Owns(&SimSession::m_connections, request.connection))
        result = m_kernel.CallMethod(request);
    // Output larger than the wire's structure limit is not sent. The reply carries kStatusNoMemory
    // and an empty structure instead.
    if (result.structureOutput.size() > WireProtocol::kMaxStructure)
    {
        result.structureOutput.clear();
        result.status = platform::kStatusNoMemory;
    }
    return true;
}
} // namespace sim
