#include "sim/SimKernel.h"

#include "protocol/DacProtocol.h"
#include "sim/MethodShape.h"
#include "sim/SimCallFaults.h"
#include "sim/SimCallLog.h"
#include "sim/SimDac.h"
#include "sim/SimOperationFaults.h"
#include "sim/SimRegistry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace sim
{
using platform::BackendId;
using platform::PropertyValue;
using platform::Status;

class SimKernel::State
{
public:
    struct Connection
    {
        DacId dac = 0;
        bool alive = true;
        BackendId port = 0;
    };
    struct Registration
    {
        std::string className;
        platform::MatchingNotice notice = platform::MatchingNotice::Publish;
    };
    // The connection that owns a DAC's update messages, and when it last sent one.
    struct UpdateGrant
    {
        BackendId holder = 0;
        std::uint64_t lastMicros = 0;
    };
    struct Dac
    {
        std::unique_ptr<SimDac> dac;
        bool plugged = false;
        BackendId service = 0;
        std::vector<BackendId> entries;
        SimCallFaults faults;
        UpdateGrant grant;
    };
    struct Notices
    {
        std::vector<platform::ServiceNotice> services;
        std::vector<platform::QueueNotice> queues;
    };

    std::mutex mutex;
    std::weak_ptr<platform::NoticeSink> sink;
    BackendId nextId = 1;
    DacId nextDac = 1;
    std::map<DacId, Dac> dacs;
    SimRegistry registry;
    std::map<BackendId, Connection> connections;
    std::map<BackendId, Registration> registrations;
    std::set<BackendId> ports;
    SimOperationFaults operationFaults;
    std::shared_ptr<const std::function<void(const CallContext&)>> hook;

    SimCallLog log;

    Dac* FindDac(DacId id)
    {
        auto found = dacs.find(id);
        return found != dacs.end() ? &found->second : nullptr;
    }

    // Runs a change on a known DAC (its kernel record, or the simulated DAC) under the lock.
    template <typename Change> void WithDacRecord(DacId id, Change&& change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Dac* found = FindDac(id))
            change(*found);
    }
    template <typename Change> void WithDac(DacId id, Change&& change)
    {
        WithDacRecord(id, [&](Dac& found) { change(*found.dac); });
    }

    void PlugLocked(DacId id, Dac& dac, Notices& notices)
    {
        dac.entries = registry.AddBranch(id, dac.dac->GetConfig(), nextId);
        dac.service = dac.entries.back();
        dac.plugged = true;
        dac.dac->OnPlug();
        Announce(dac.service, platform::MatchingNotice::Publish, notices);
    }

    void UnplugLocked(DacId id, Dac& dac, Notices& notices)
    {
        registry.Deactivate(dac.entries);
        for (auto& [connectionId, connection] : connections)
        {
            if (connection.dac == id)
                connection.alive = false;
        }
        dac.plugged = false;
        dac.dac->OnUnplug();
        dac.grant = UpdateGrant{};
        Announce(dac.service, platform::MatchingNotice::Terminate, notices);
    }

    void Announce(BackendId service, platform::MatchingNotice notice, Notices& notices)
    {
        const std::string& className = registry.Find(service)->className;
        for (const auto& [registrationId, registration] : registrations)
        {
            if (registration.notice == notice && registration.className == className)
                notices.services.push_back(platform::ServiceNotice{registrationId, {service}});
        }
    }

    // Data bytes and the update's commands; the firmware, signal type and member id queries
    // are not.
    static bool IsUpdateMessage(const CallContext& context)
    {
        if (!context.messageType || !context.bodyByte0)
            return false;
        if (*context.messageType == protocol::kMessageDataByte)
            return true;
        const std::uint8_t command = *context.bodyByte0;
        return *context.messageType == protocol::kMessageCommand &&
               (command == protocol::kCommandUpdateReady ||
                command == protocol::kCommandUpdateStart ||
                command == protocol::kCommandUpdateStatus ||
                command == protocol::kCommandUpdateFinish);
    }

    // The connection that holds the DAC's update now: 0 when none does, or when its holder
    // has gone quiet for another connection.
    BackendId ActiveHolder(const Dac& dac, BackendId asking) const
    {
        const UpdateGrant& grant = dac.grant;
        if (grant.holder != 0 && grant.holder != asking &&
            log.Now() - grant.lastMicros >= kUpdateGrantIdleMicros)
            return 0;
        return grant.holder;
    }

    // The answer of the grant query, read-only.
    std::uint64_t GrantAnswer(const Dac& dac, BackendId asking) const
    {
        const BackendId holder = ActiveHolder(dac, asking);
        if (holder == 0)
            return protocol::kUpdateGrantNone;
        return holder == asking ? protocol::kUpdateGrantThisConnection
                                : protocol::kUpdateGrantAnotherConnection;
    }

    // Whether the connection may send this message to the DAC now.
    Status CheckUpdateAccess(Dac& dac, BackendId connection, const CallContext& context)
    {
        if (!IsUpdateMessage(context))
            return platform::kStatusSuccess;
        UpdateGrant& grant = dac.grant;
        if (ActiveHolder(dac, connection) == 0)
            grant = UpdateGrant{}; // none, or its holder has gone quiet
        if (grant.holder != 0 && grant.holder != connection)
            return platform::kStatusExclusiveAccess;
        return platform::kStatusSuccess;
    }

    // After the DAC handled an update message: an accepted ready grants the run to the
    // connection; the holder's messages keep it; the end of the run ends it.
    void FollowUpdate(Dac& dac, BackendId connection, const CallContext& context)
    {
        if (!IsUpdateMessage(context))
            return;
        UpdateGrant& grant = dac.grant;
        if (!dac.plugged || !dac.dac->IsUpdating())
        {
            grant = UpdateGrant{};
            return;
        }
        if (*context.messageType == protocol::kMessageCommand &&
            *context.bodyByte0 == protocol::kCommandUpdateReady)
            grant.holder = connection;
        if (grant.holder == connection)
            grant.lastMicros = log.Now();
    }

    void ReleaseGrantsOf(BackendId connection)
    {
        for (auto& [id, dac] : dacs)
        {
            if (dac.grant.holder == connection)
                dac.grant = UpdateGrant{};
        }
    }

    int OpenConnectionsLocked(DacId id) const
    {
        int count = 0;
        for (const auto& [connectionId, connection] : connections)
        {
            if (connection.dac == id && connection.alive)
                ++count;
        }
        return count;
    }

    void Push(Notices& notices)
    {
        if (notices.services.empty() && notices.queues.empty())
            return;
        std::shared_ptr<platform::NoticeSink> target;
        {
            std::lock_guard<std::mutex> lock(mutex);
            target = sink.lock();
        }
        if (target == nullptr)
            return;
        for (const auto& notice : notices.services)
            target->OnServiceNotice(notice);
        for (const auto& notice : notices.queues)
            target->OnQueueNotice(notice);
    }
};

SimKernel::SimKernel() : m_state(std::make_unique<State>())
{
}

SimKernel::~SimKernel() = default;

// ---- DACs ------------------------------------------------------------------------------

DacId SimKernel::AddDac(const DacConfig& config)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const DacId id = m_state->nextDac++;
    m_state->dacs[id].dac = std::make_unique<SimDac>(id, config);
    return id;
}

DacId SimKernel::PlugNew(const DacConfig& config)
{
    const DacId id = AddDac(config);
    Plug(id);
    return id;
}

bool SimKernel::Plug(DacId dac)
{
    State::Notices notices;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        State::Dac* found = m_state->FindDac(dac);
        if (found == nullptr || found->plugged)
            return false;
        m_state->PlugLocked(dac, *found, notices);
    }
    m_state->Push(notices);
    return true;
}

bool SimKernel::Unplug(DacId dac)
{
    State::Notices notices;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        State::Dac* found = m_state->FindDac(dac);
        if (found == nullptr || !found->plugged)
            return false;
        m_state->UnplugLocked(dac, *found, notices);
    }
    m_state->Push(notices);
    return true;
}

std::vector<DacId> SimKernel::GetDacs() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    std::vector<DacId> ids;
    for (const auto& [id, dac] : m_state->dacs)
        ids.push_back(id);
    return ids;
}

std::optional<DacStatus> SimKernel::GetStatus(DacId dac) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const State::Dac* found = m_state->FindDac(dac);
    if (found == nullptr)
        return std::nullopt;
    DacStatus status;
    found->dac->FillStatus(status);
    status.plugged = found->plugged;
    status.openConnections = m_state->OpenConnectionsLocked(dac);
    status.updateHolder = m_state->ActiveHolder(*found, 0);
    return status;
}

std::vector<std::uint8_t> SimKernel::GetFirmwareImage(DacId dac) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const State::Dac* found = m_state->FindDac(dac);
    return found != nullptr ? found->dac->GetRunningImage() : std::vector<std::uint8_t>{};
}

// ---- live state --------------------------------------------------------------------------

void SimKernel::SetStreamingStatus(DacId dac, std::uint32_t status)
{
    m_state->WithDac(dac, [&](SimDac& device) { device.GetConfig().streamingStatus = status; });
}

void SimKernel::SetSampleRate(DacId dac, std::uint32_t rate)
{
    m_state->WithDac(dac, [&](SimDac& device) { device.GetConfig().sampleRate = rate; });
}

void SimKernel::SetDriverInfo(DacId dac, const std::array<std::uint32_t, 6>& words)
{
    m_state->WithDac(dac, [&](SimDac& device) { device.GetConfig().driverInfo = words; });
}

void SimKernel::SetDriverVersion(DacId dac, const std::array<std::uint8_t, 3>& version)
{
    m_state->WithDac(dac, [&](SimDac& device) { device.GetConfig().driverVersion = version; });
}

void SimKernel::SetDriverVersionReplyLength(DacId dac, std::uint32_t length)
{
    m_state->WithDac(dac, [&](SimDac& device) { device.SetDriverVersionReplyLength(length); });
}

void SimKernel::SetMemberId(DacId dac, std::uint8_t memberId)
{
    m_state->WithDac(dac, [&](SimDac& device) { device.GetConfig().memberId = memberId; });
}

void SimKernel::SetSignalType(DacId dac, std::uint8_t signalType)
{
    m_state->WithDac(dac, [&](SimDac& device) { device.GetConfig().signalType = signalType; });
}

void SimKernel::SetUsbProperty(DacId dac, const std::string& key,
                               std::optional<PropertyValue> value)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    State::Dac* found = m_state->FindDac(dac);
    if (found == nullptr)
        return;
    found->dac->GetConfig().propertyOverrides[key] = value;
    if (found->plugged && !found->entries.empty())
        m_state->registry.UpdateUsbProperties(found->entries[0], found->dac->GetConfig());
}

// ---- data queue --------------------------------------------------------------------------

int SimKernel::PushQueueEntries(DacId dac, const std::vector<std::vector<std::uint8_t>>& entries,
                                bool signal)
{
    State::Notices notices;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (const auto& [connectionId, connection] : m_state->connections)
        {
            if (connection.dac == dac && connection.alive)
                notices.queues.push_back(platform::QueueNotice{connectionId, entries, signal});
        }
    }
    const int reached = static_cast<int>(notices.queues.size());
    m_state->Push(notices);
    return reached;
}

std::vector<std::uint8_t> SimKernel::QueueEntry(std::uint32_t kind,
                                                const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> entry(4 + payload.size());
    std::memcpy(entry.data(), &kind, 4);
    std::copy(payload.begin(), payload.end(), entry.begin() + 4);
    return entry;
}

std::vector<std::uint8_t> SimKernel::MidiEntry(const std::vector<std::uint8_t>& bytes)
{
    return QueueEntry(protocol::kQueueMidi, bytes);
}

// ---- fault injection ---------------------------------------------------------------------

void SimKernel::FailCall(DacId dac, std::uint32_t selector, std::uint32_t nth, Status status)
{
    m_state->WithDacRecord(dac, [&](State::Dac& found)
                           { found.faults.FailCall(selector, nth, status); });
}

void SimKernel::FailNextCalls(DacId dac, std::uint32_t selector, std::uint32_t count, Status status)
{
    m_state->WithDacRecord(dac, [&](State::Dac& found)
                           { found.faults.FailNextCalls(selector, count, status); });
}

void SimKernel::ScriptCommandReplies(DacId dac, std::uint8_t command,
                                     std::vector<ScriptedReply> replies, bool repeat)
{
    m_state->WithDac(dac, [&](SimDac& device)
                     { device.ScriptCommand(command, std::move(replies), repeat); });
}

void SimKernel::ScriptOversizedReply(DacId dac, std::uint32_t selector, std::size_t bytes,
                                     std::uint32_t count)
{
    m_state->WithDacRecord(dac, [&](State::Dac& found)
                           { found.faults.Oversize(selector, bytes, count); });
}

void SimKernel::UnplugAtBlock(DacId dac, std::uint32_t block)
{
    m_state->WithDac(dac, [&](SimDac& device) { device.UnplugAtBlock(block); });
}

void SimKernel::UnplugAfterMessages(DacId dac, std::uint32_t count)
{
    m_state->WithDac(dac, [&](SimDac& device) { device.UnplugAfterMessages(count); });
}

void SimKernel::FailOperation(KernelOperation operation, std::uint32_t count, Status status)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->operationFaults.Fail(operation, count, status);
}

void SimKernel::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->operationFaults.Clear();
    for (auto& [id, dac] : m_state->dacs)
    {
        dac.faults.Clear();
        dac.dac->ClearScripts();
    }
}

void SimKernel::SetCallHook(std::function<void(const CallContext&)> hook)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->hook =
        hook ? std::make_shared<const std::function<void(const CallContext&)>>(std::move(hook))
             : nullptr;
}

// ---- call log ----------------------------------------------------------------------------

std::vector<CallRecord> SimKernel::GetCallLog() const
{
    return m_state->log.Records();
}

void SimKernel::ClearCallLog()
{
    m_state->log.Clear();
}

void SimKernel::SetCallSink(std::function<void(const CallRecord&)> sink)
{
    m_state->log.SetSink(std::move(sink));
}

void SimKernel::SetClock(std::function<std::uint64_t()> clock)
{
    m_state->log.SetClock(std::move(clock));
}

void SimKernel::SetCallLogLimit(std::size_t records)
{
    m_state->log.SetLimit(records);
}

// ---- what the kernel holds for its clients -----------------------------------------------

SimKernel::HeldObjects SimKernel::GetHeldObjects() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return {m_state->registrations.size(), m_state->ports.size(), m_state->connections.size()};
}

// ---- platform::KernelBackend -------------------------------------------------------------

void SimKernel::AttachNoticeSink(std::weak_ptr<platform::NoticeSink> sink)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->sink = std::move(sink);
}

platform::MatchServicesReply SimKernel::MatchServices(const platform::MatchServicesRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::MatchServicesReply reply;
    if (m_state->operationFaults.Take(KernelOperation::MatchServices, reply.status))
        return reply;
    reply.services = m_state->registry.Matching(request.className);
    return reply;
}

platform::RegisterMatchingReply
SimKernel::RegisterMatching(const platform::RegisterMatchingRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::RegisterMatchingReply reply;
    if (m_state->operationFaults.Take(KernelOperation::RegisterMatching, reply.status))
        return reply;
    reply.registration = m_state->nextId++;
    m_state->registrations[reply.registration] =
        State::Registration{request.className, request.notice};
    if (request.notice == platform::MatchingNotice::Publish)
        reply.initial = m_state->registry.Matching(request.className);
    return reply;
}

void SimKernel::UnregisterMatching(const platform::UnregisterMatchingRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->registrations.erase(request.registration);
}

platform::ParentReply SimKernel::GetParentEntry(const platform::ParentRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->registry.GetParentEntry(request);
}

platform::PropertyReply SimKernel::GetProperty(const platform::PropertyRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->registry.GetProperty(request);
}

void SimKernel::ReleaseEntry(const platform::ReleaseEntryRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const SimRegistry::Entry* found = m_state->registry.Find(request.entry);
    // Entries of unplugged DACs go once nobody holds them; live ones stay in the registry.
    if (found != nullptr && !found->active)
    {
        if (State::Dac* dac = m_state->FindDac(found->dac))
        {
            if (dac->service == request.entry)
                return; // the DAC's last service stays known for its terminate notice
        }
        m_state->registry.Erase(request.entry);
    }
}

platform::AllocatePortReply SimKernel::AllocatePort(const platform::AllocatePortRequest&)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::AllocatePortReply reply;
    if (m_state->operationFaults.Take(KernelOperation::AllocatePort, reply.status))
        return reply;
    reply.port = m_state->nextId++;
    m_state->ports.insert(reply.port);
    return reply;
}

void SimKernel::DestroyPort(const platform::DestroyPortRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->ports.erase(request.port);
}

platform::OpenServiceReply SimKernel::OpenService(const platform::OpenServiceRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::OpenServiceReply reply;
    if (m_state->operationFaults.Take(KernelOperation::OpenService, reply.status))
        return reply;
    const SimRegistry::Entry* found = m_state->registry.Find(request.service);
    if (found == nullptr || found->className != kServiceClass)
    {
        reply.status = platform::kStatusBadArgument;
        return reply;
    }
    if (!found->active)
    {
        reply.status = platform::kStatusNoDevice;
        return reply;
    }
    if (request.type != protocol::kUserClientType)
    {
        reply.status = platform::kStatusBadArgument;
        return reply;
    }
    reply.connection = m_state->nextId++;
    m_state->connections[reply.connection] = State::Connection{found->dac, true, 0};
    return reply;
}

platform::StatusReply SimKernel::CloseConnection(const platform::CloseConnectionRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::StatusReply reply;
    m_state->ReleaseGrantsOf(request.connection);
    if (m_state->operationFaults.Take(KernelOperation::CloseConnection, reply.status))
    {
        // The connection goes all the same: a failed close leaves nothing open.
        m_state->connections.erase(request.connection);
        return reply;
    }
    if (m_state->connections.erase(request.connection) == 0)
        reply.status = platform::kStatusBadArgument;
    return reply;
}

platform::StatusReply
SimKernel::SetNotificationPort(const platform::SetNotificationPortRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::StatusReply reply;
    if (m_state->operationFaults.Take(KernelOperation::SetNotificationPort, reply.status))
        return reply;
    auto found = m_state->connections.find(request.connection);
    if (found == m_state->connections.end())
        reply.status = platform::kStatusNotOpen;
    else if (!found->second.alive)
        reply.status = platform::kStatusNoDevice;
    else if (request.type != protocol::kNotificationPortType ||
             m_state->ports.count(request.port) == 0)
        reply.status = platform::kStatusBadArgument;
    else
        found->second.port = request.port;
    return reply;
}

platform::StatusReply SimKernel::MapMemory(const platform::MapMemoryRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::StatusReply reply;
    if (request.map && m_state->operationFaults.Take(KernelOperation::MapMemory, reply.status))
        return reply;
    auto found = m_state->connections.find(request.connection);
    if (found == m_state->connections.end())
        reply.status = platform::kStatusNotOpen;
    else if (request.type != protocol::kQueueMemoryType)
        reply.status = platform::kStatusBadArgument;
    else if (request.map && !found->second.alive)
        reply.status = platform::kStatusNoDevice;
    return reply;
}

platform::CallMethodReply SimKernel::CallMethod(const platform::CallMethodRequest& request)
{
    platform::CallMethodReply reply;
    CallContext context;
    context.selector = request.selector;
    const std::vector<std::uint8_t>& message = request.structureInput;
    if (request.selector == protocol::kSelectorCustomCommand &&
        message.size() >= protocol::kMessageTypeSize)
    {
        std::uint32_t type = 0;
        std::memcpy(&type, message.data(), sizeof type);
        context.messageType = type;
        context.bodyByte0 =
            message.size() > protocol::kMessageTypeSize ? message[protocol::kMessageTypeSize] : 0;
    }

    std::shared_ptr<const std::function<void(const CallContext&)>> hook;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto found = m_state->connections.find(request.connection);
        if (found == m_state->connections.end())
        {
            reply.status = platform::kStatusNotOpen;
            return reply;
        }
        context.dac = found->second.dac;
        hook = m_state->hook;
    }
    if (hook != nullptr)
        (*hook)(context);

    State::Notices notices;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    CallRecord record;
    record.dac = context.dac;
    record.selector = request.selector;
    record.messageType = context.messageType;
    record.bodyByte0 = context.bodyByte0;
    State::Dac* dac = m_state->FindDac(context.dac);
    record.serial = dac->dac->GetConfig().serial;

    auto connection = m_state->connections.find(request.connection);
    MethodShape shape;
    if (connection == m_state->connections.end())
        reply.status = platform::kStatusNotOpen;
    else if (!connection->second.alive)
        reply.status = platform::kStatusNoDevice;
    else if (!MethodShape::ForSelector(request.selector, shape))
        reply.status = platform::kStatusUnsupported;
    else if ((reply.status = shape.Check(request)) == platform::kStatusSuccess &&
             (reply.status = m_state->CheckUpdateAccess(*dac, request.connection, context)) ==
                 platform::kStatusSuccess &&
             !dac->faults.TakeFailure(request.selector, reply.status))
    {
        if (request.selector == protocol::kSelectorQueryUpdateGrant)
        {
            // The kernel's own record: the DAC sees nothing of it.
            reply.scalarOutput = {m_state->GrantAnswer(*dac, request.connection)};
            record.status = reply.status;
            m_state->log.Append(lock, std::move(record));
            return reply;
        }
        SimDac::CallResult result = dac->dac->Call(request, shape);
        reply = std::move(result.reply);
        if (result.unplug)
            m_state->UnplugLocked(context.dac, *dac, notices);
        m_state->FollowUpdate(*dac, request.connection, context);
        dac->faults.ApplyOversize(request.selector, reply.structureOutput);
    }

    record.status = reply.status;
    if (record.messageType && reply.status == platform::kStatusSuccess &&
        reply.structureOutput.size() > protocol::kMessageTypeSize)
        record.replyByte0 = reply.structureOutput[protocol::kMessageTypeSize];
    m_state->log.Append(lock, std::move(record));
    m_state->Push(notices);
    return reply;
}
} // namespace sim
