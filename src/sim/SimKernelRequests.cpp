/*
 * Serves the KernelBackend calls against the shared SimKernelState, each under its mutex.
 * Matching, parent lookups and publish registrations mark the entries they return as handed out,
 * so an unplugged DAC's entries survive until the client releases them. Several operations first
 * consult the kernel-wide operation faults and, when one is due, return its status with no other
 * effect. CallMethod is the path to a simulated DAC: it runs the call hook outside the lock, then
 * checks the connection, the selector's shape, the update grant and the DAC's scripted failures,
 * calls the DAC, logs a record through the call log's Append, and pushes any gathered notices.
 */
#include "sim/SimKernelRequests.h"

#include "protocol/DacProtocol.h"
#include "sim/MethodShape.h"
#include "sim/SimKernelState.h"

#include <cstring>

namespace sim
{
SimKernelRequests::SimKernelRequests(SimKernelState& state) : m_state(state)
{
}

void SimKernelRequests::AttachNoticeSink(std::weak_ptr<platform::NoticeSink> sink)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.sink = std::move(sink);
}

platform::MatchServicesReply
SimKernelRequests::MatchServices(const platform::MatchServicesRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    platform::MatchServicesReply reply;
    // A due fault returns its status and matches nothing, so no entry is marked held.
    if (m_state.operationFaults.Take(KernelOperation::MatchServices, reply.status))
        return reply;
    // Only active entries of the class match; handing them out marks them held, so an unplug keeps
    // them, inactive, until each is released.
    reply.services = m_state.registry.Matching(request.className);
    m_state.registry.Hand(reply.services);
    return reply;
}

platform::RegisterMatchingReply
SimKernelRequests::RegisterMatching(const platform::RegisterMatchingRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    platform::RegisterMatchingReply reply;
    if (m_state.operationFaults.Take(KernelOperation::RegisterMatching, reply.status))
        return reply;
    // Registrations, ports, connections and the registry entries built at plug-in all draw on the
    // one nextId counter, so no two handles share an id.
    reply.registration = m_state.nextId++;
    m_state.registrations[reply.registration] =
        SimKernelState::Registration{request.className, request.notice};
    // Only a publish registration gets the services already matching as its initial set; a
    // terminate registration gets nothing now.
    if (request.notice == platform::MatchingNotice::Publish)
    {
        reply.initial = m_state.registry.Matching(request.className);
        m_state.registry.Hand(reply.initial);
    }
    return reply;
}

void SimKernelRequests::UnregisterMatching(const platform::UnregisterMatchingRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    // Erasing an unknown registration id does nothing.
    m_state.registrations.erase(request.registration);
}

platform::ParentReply SimKernelRequests::GetParentEntry(const platform::ParentRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    const platform::ParentReply reply = m_state.registry.GetParentEntry(request);
    // The parent is marked held only on success, so it too outlives an unplug until released.
    if (reply.status == platform::kStatusSuccess)
        m_state.registry.Hand({reply.parent});
    return reply;
}

platform::PropertyReply SimKernelRequests::GetProperty(const platform::PropertyRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    // There is no status here: an unknown entry or missing key gives a reply with no value set.
    return m_state.registry.GetProperty(request);
}

void SimKernelRequests::ReleaseEntry(const platform::ReleaseEntryRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    // A held entry that is still active just stops being held; one already deactivated by an
    // unplug is erased now.
    m_state.registry.Release(request.entry);
}

platform::AllocatePortReply SimKernelRequests::AllocatePort(const platform::AllocatePortRequest&)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    platform::AllocatePortReply reply;
    if (m_state.operationFaults.Take(KernelOperation::AllocatePort, reply.status))
        return reply;
    reply.port = m_state.nextId++;
    m_state.ports.insert(reply.port);
    return reply;
}

void SimKernelRequests::DestroyPort(const platform::DestroyPortRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    // Destroying an unknown port does nothing.
    m_state.ports.erase(request.port);
}

platform::OpenServiceReply
SimKernelRequests::OpenService(const platform::OpenServiceRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    platform::OpenServiceReply reply;
    if (m_state.operationFaults.Take(KernelOperation::OpenService, reply.status))
        return reply;
    const SimRegistry::Entry* found = m_state.registry.Find(request.service);
    // An unknown id or a non-service entry, such as the USB device entry, is a bad argument,
    // whereas a service that is known but unplugged answers kStatusNoDevice below.
    if (found == nullptr || found->className != protocol::kServiceClassName)
    {
        reply.status = platform::kStatusBadArgument;
        return reply;
    }
    if (!found->active)
    {
        reply.status = platform::kStatusNoDevice;
        return reply;
    }
    // The type is checked after the device, so an unplugged service answers kStatusNoDevice even
    // when the type is wrong.
    if (request.type != protocol::kUserClientType)
    {
        reply.status = platform::kStatusBadArgument;
        return reply;
    }
    reply.connection = m_state.nextId++;
    // A new connection starts alive and with no notification port (0).
    m_state.connections[reply.connection] = SimKernelState::Connection{found->dac, true, 0};
    return reply;
}

platform::StatusReply
SimKernelRequests::CloseConnection(const platform::CloseConnectionRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    platform::StatusReply reply;
    // The grant is released before the fault check, so even a failed close frees any update grant
    // this connection held.
    m_state.ReleaseGrantsOf(request.connection);
    if (m_state.operationFaults.Take(KernelOperation::CloseConnection, reply.status))
    {
        // The connection goes all the same: a failed close leaves nothing open.
        m_state.connections.erase(request.connection);
        return reply;
    }
    // Closing an unknown or already closed connection answers kStatusBadArgument.
    if (m_state.connections.erase(request.connection) == 0)
        reply.status = platform::kStatusBadArgument;
    return reply;
}

platform::StatusReply
SimKernelRequests::SetNotificationPort(const platform::SetNotificationPortRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    platform::StatusReply reply;
    if (m_state.operationFaults.Take(KernelOperation::SetNotificationPort, reply.status))
        return reply;
    auto found = m_state.connections.find(request.connection);
    // Checked in order: an unknown connection gives kStatusNotOpen, a dead one (its DAC unplugged)
    // kStatusNoDevice, a wrong type or unallocated port kStatusBadArgument; only then is the port
    // stored.
    if (found == m_state.connections.end())
        reply.status = platform::kStatusNotOpen;
    else if (!found->second.alive)
        reply.status = platform::kStatusNoDevice;
    else if (request.type != protocol::kNotificationPortType ||
             m_state.ports.count(request.port) == 0)
        reply.status = platform::kStatusBadArgument;
    else
        found->second.port = request.port;
    return reply;
}

platform::StatusReply SimKernelRequests::MapMemory(const platform::MapMemoryRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    platform::StatusReply reply;
    // Only a map uses up a MapMemory fault; an unmap never fails from one and also passes on a
    // dead connection.
    if (request.map && m_state.operationFaults.Take(KernelOperation::MapMemory, reply.status))
        return reply;
    auto found = m_state.connections.find(request.connection);
    if (found == m_state.connections.end())
        reply.status = platform::kStatusNotOpen;
    else if (request.type != protocol::kQueueMemoryType)
        reply.status = platform::kStatusBadArgument;
    else if (request.map && !found->second.alive)
        reply.status = platform::kStatusNoDevice;
    // Success keeps no mapping state; it only reports that the checks passed.
    return reply;
}

platform::CallMethodReply SimKernelRequests::CallMethod(const platform::CallMethodRequest& request)
{
    platform::CallMethodReply reply;
    CallContext context;
    context.selector = request.selector;
    const std::vector<std::uint8_t>& message = request.structureInput;
    // For a custom command the message starts with its type, and the byte after it (0 when there
    // is no body) goes to the hook and the log; a message of exactly kMessageTypeSize bytes gives
    // its type and bodyByte0 0.
    if (request.selector == protocol::kSelectorCustomCommand &&
        message.size() >= protocol::kMessageTypeSize)
    {
        std::uint32_t type = 0;
        std::memcpy(&type, message.data(), sizeof type);
        context.messageType = type;
        context.bodyByte0 =
            message.size() > protocol::kMessageTypeSize ? message[protocol::kMessageTypeSize] : 0;
    }

    // The hook is copied out under the lock as a shared pointer, so it runs unlocked, where it may
    // block or plug and unplug, and a concurrent SetCallHook cannot destroy it mid-call.
    std::shared_ptr<const std::function<void(const CallContext&)>> hook;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        auto found = m_state.connections.find(request.connection);
        if (found == m_state.connections.end())
        {
            reply.status = platform::kStatusNotOpen;
            return reply;
        }
        context.dac = found->second.dac;
        hook = m_state.hook;
    }
    if (hook != nullptr)
        (*hook)(context);

    SimKernelState::Notices notices;
    // Connection and DAC are looked up again after the hook, since the hook or other threads may
    // have closed or unplugged them meanwhile.
    std::unique_lock<std::mutex> lock(m_state.mutex);
    CallRecord record;
    record.dac = context.dac;
    record.selector = request.selector;
    record.messageType = context.messageType;
    record.bodyByte0 = context.bodyByte0;
    SimKernelState::Dac* dac = m_state.FindDac(context.dac);
    record.serial = dac->dac->GetConfig().serial;

    auto connection = m_state.connections.find(request.connection);
    MethodShape shape;
    // Order of refusal: gone gives kStatusNotOpen, dead gives kStatusNoDevice, a selector outside
    // the table gives kStatusUnsupported; then shape, grant and scripted failure are tried in
    // turn, and through && a call refused by shape or grant does not use up a scripted failure.
    if (connection == m_state.connections.end())
        reply.status = platform::kStatusNotOpen;
    else if (!connection->second.alive)
        reply.status = platform::kStatusNoDevice;
    else if (!MethodShape::ForSelector(request.selector, shape))
        reply.status = platform::kStatusUnsupported;
    else if ((reply.status = shape.Check(request)) == platform::kStatusSuccess &&
             (reply.status = dac->grant.CheckAccess(request.connection, context, m_state.log)) ==
                 platform::kStatusSuccess &&
             !dac->faults.TakeFailure(request.selector, reply.status))
    {
        if (request.selector == protocol::kSelectorQueryUpdateGrant)
        {
            // The kernel's own record: the DAC sees nothing of it.
            reply.scalarOutput = {dac->grant.Answer(request.connection, m_state.log)};
            // The query returns early with its own record; Follow is not run for it and there are
            // no notices to push.
            record.status = reply.status;
            m_state.log.Append(lock, std::move(record));
            return reply;
        }
        // The DAC's reply replaces the whole reply, status included.
        SimDac::CallResult result = dac->dac->Call(request, shape);
        reply = std::move(result.reply);
        // When the DAC's result asks for it, the DAC is unplugged here under this lock: its
        // connections die, its grant is reset and the terminate notices wait for the push at the
        // end.
        if (result.unplug)
            m_state.UnplugLocked(context.dac, *dac, notices);
        // The grant follows the call after the DAC answered, told whether the DAC is still plugged
        // and updating, which is false after the unplug above.
        dac->grant.Follow(request.connection, context, dac->plugged && dac->dac->IsUpdating(),
                          m_state.log);
        // Oversizing is applied last, to the DAC's output, so it ignores the caller's capacity.
        dac->faults.ApplyOversize(request.selector, reply.structureOutput);
    }

    record.status = reply.status;
    // The reply's first body byte is logged only when a message type was read and the call
    // succeeded with more than the type; a successful reply of kMessageTypeSize + 1 bytes logs its
    // last byte.
    if (record.messageType && reply.status == platform::kStatusSuccess &&
        reply.structureOutput.size() > protocol::kMessageTypeSize)
        record.replyByte0 = reply.structureOutput[protocol::kMessageTypeSize];
    m_state.log.Append(lock, std::move(record));
    m_state.Push(notices);
    return reply;
}
} // namespace sim
