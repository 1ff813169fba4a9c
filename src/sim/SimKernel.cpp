#include "sim/SimKernel.h"

#include "sim/MethodShape.h"
#include "sim/SimDac.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace sim
{
using platform::BackendId;
using platform::PropertyValue;
using platform::Status;

namespace
{
constexpr std::size_t kDefaultLogLimit = 200000;
constexpr std::uint8_t kOversizedFill = 0xA5;
constexpr const char* kServicePlane = "IOService";
// Classes of the registry entries between the USB device and the service, top down.
constexpr const char* kUsbDeviceClass = "VuxaUsbDevice";
constexpr const char* kIntermediateClasses[] = {"VavoduUsbInterface", "VavoduAudioDevice"};

std::map<std::string, PropertyValue> UsbProperties(const DacConfig& config)
{
    std::map<std::string, PropertyValue> properties{
        {"idVendor", PropertyValue::MakeNumber(config.vendorId)},
        {"idProduct", PropertyValue::MakeNumber(config.productId)},
        {"USB Serial Number", PropertyValue::MakeString(config.serial)},
        {"USB Vendor Name", PropertyValue::MakeString(config.vendorName)},
        {"USB Product Name", PropertyValue::MakeString(config.productName)},
    };
    for (const auto& [key, value] : config.propertyOverrides)
    {
        if (value)
            properties[key] = *value;
        else
            properties.erase(key);
    }
    return properties;
}
} // namespace

class SimKernel::State
{
public:
    struct Entry
    {
        BackendId parent = 0;
        std::string className;
        std::map<std::string, PropertyValue> properties;
        DacId dac = 0;
        bool active = true;
        bool usbDevice = false;
    };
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
    struct CallFaults
    {
        std::map<std::uint32_t, std::uint64_t> calls;
        std::map<std::uint32_t, std::map<std::uint64_t, Status>> failAt;
        std::map<std::uint32_t, std::pair<std::uint32_t, Status>> failNext;
        std::map<std::uint32_t, std::pair<std::size_t, std::uint32_t>> oversized;
    };
    struct Dac
    {
        std::unique_ptr<SimDac> dac;
        bool plugged = false;
        BackendId service = 0;
        std::vector<BackendId> entries;
        CallFaults faults;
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
    std::map<BackendId, Entry> entries;
    std::map<BackendId, Connection> connections;
    std::map<BackendId, Registration> registrations;
    std::set<BackendId> ports;
    std::map<KernelOperation, std::pair<std::uint32_t, Status>> operationFaults;
    std::shared_ptr<const std::function<void(const CallContext&)>> hook;

    std::mutex logMutex;
    std::deque<CallRecord> log;
    std::size_t logLimit = kDefaultLogLimit;
    std::function<void(const CallRecord&)> callSink;
    std::function<std::uint64_t()> clock;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    Dac* FindDac(DacId id)
    {
        auto found = dacs.find(id);
        return found != dacs.end() ? &found->second : nullptr;
    }

    // Runs a change on a known DAC under the lock.
    template <typename Change> void WithDac(DacId id, Change&& change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Dac* found = FindDac(id))
            change(*found->dac);
    }

    // True (and uses one count) when the next operation of the kind is to fail.
    bool TakeOperationFault(KernelOperation operation, Status& status)
    {
        auto found = operationFaults.find(operation);
        if (found == operationFaults.end())
            return false;
        status = found->second.second;
        if (--found->second.first == 0)
            operationFaults.erase(found);
        return true;
    }

    void PlugLocked(DacId id, Dac& dac, Notices& notices)
    {
        const DacConfig& config = dac.dac->GetConfig();
        dac.entries.clear();
        BackendId parent = 0;
        const int ancestors = std::max(0, config.serviceAncestors);
        for (int level = 0; level < ancestors; ++level)
        {
            Entry entry;
            entry.parent = parent;
            entry.dac = id;
            if (level == 0)
            {
                entry.className = kUsbDeviceClass;
                entry.properties = UsbProperties(config);
                entry.usbDevice = true;
            }
            else
            {
                entry.className = kIntermediateClasses[(level - 1) % 2];
            }
            parent = nextId++;
            entries[parent] = std::move(entry);
            dac.entries.push_back(parent);
        }
        Entry service;
        service.parent = parent;
        service.className = kServiceClass;
        service.dac = id;
        dac.service = nextId++;
        entries[dac.service] = std::move(service);
        dac.entries.push_back(dac.service);
        dac.plugged = true;
        dac.dac->OnPlug();
        Announce(dac.service, platform::MatchingNotice::Publish, notices);
    }

    void UnplugLocked(DacId id, Dac& dac, Notices& notices)
    {
        for (const BackendId entry : dac.entries)
            entries[entry].active = false;
        for (auto& [connectionId, connection] : connections)
        {
            if (connection.dac == id)
                connection.alive = false;
        }
        dac.plugged = false;
        dac.dac->OnUnplug();
        Announce(dac.service, platform::MatchingNotice::Terminate, notices);
    }

    void Announce(BackendId service, platform::MatchingNotice notice, Notices& notices)
    {
        const std::string& className = entries[service].className;
        for (const auto& [registrationId, registration] : registrations)
        {
            if (registration.notice == notice && registration.className == className)
                notices.services.push_back(platform::ServiceNotice{registrationId, {service}});
        }
    }

    std::vector<BackendId> MatchingLocked(const std::string& className) const
    {
        std::vector<BackendId> services;
        for (const auto& [id, entry] : entries)
        {
            if (entry.active && entry.className == className)
                services.push_back(id);
        }
        return services;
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

    std::uint64_t NowLocked() const
    {
        if (clock)
            return clock();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
    }

    // Appends a record; called with the state lock held so the log keeps the order in
    // which the calls were handled. The sink runs after the state lock was given up.
    void Log(std::unique_lock<std::mutex>& stateLock, CallRecord record)
    {
        std::unique_lock<std::mutex> lock(logMutex);
        stateLock.unlock();
        record.timeMicros = NowLocked();
        if (callSink)
            callSink(record);
        log.push_back(std::move(record));
        while (log.size() > logLimit)
            log.pop_front();
    }

    platform::CallMethodReply
    Dispatch(DacId id, Dac& dac, const platform::CallMethodRequest& request, Notices& notices);
};

platform::CallMethodReply SimKernel::State::Dispatch(DacId id, Dac& dac,
                                                     const platform::CallMethodRequest& request,
                                                     Notices& notices)
{
    platform::CallMethodReply reply;
    SimDac& device = *dac.dac;
    const auto& in = request.scalarInput;
    auto setStructure = [&reply](const std::uint8_t* data, std::size_t size)
    { reply.structureOutput.assign(data, data + size); };

    switch (request.selector)
    {
    case 0: // client open
    case 1: // client close
    case 4: // MIDI message out
    case 17:
    case 19:
        break;
    case 2:
    {
        const auto record = device.DriverInfoRecord();
        setStructure(record.data(), record.size());
        break;
    }
    case 3:
        reply.structureOutput.assign(68, 0);
        break;
    case 5:
        reply.structureOutput.assign(1518, 0);
        break;
    case 6:
    {
        const auto record = device.StatusRecord();
        setStructure(record.data(), record.size());
        break;
    }
    case 7:
        reply.structureOutput.assign(90, 0);
        break;
    case 8:
        reply.scalarOutput.push_back(device.m_sampleOffset);
        break;
    case 9:
        if (in[0] == 0)
            reply.status = platform::kStatusBadArgument;
        else
            device.m_sampleOffset = static_cast<std::uint32_t>(in[0]);
        break;
    case 10:
        reply.structureOutput.assign(12, 0);
        break;
    case 11:
        reply.structureOutput.assign(8, 0);
        break;
    case 12:
        reply.structureOutput.resize(4);
        std::memcpy(reply.structureOutput.data(), &device.m_passThrough, 4);
        break;
    case 13:
        std::memcpy(&device.m_passThrough, request.structureInput.data(), 4);
        break;
    case 14:
    {
        // Four pins, numbered 1 to 4.
        const std::size_t pins = std::min<std::uint64_t>(request.structureOutputCapacity / 4, 4);
        for (std::uint32_t pin = 1; pin <= pins; ++pin)
        {
            std::uint8_t bytes[4];
            std::memcpy(bytes, &pin, 4);
            reply.structureOutput.insert(reply.structureOutput.end(), bytes, bytes + 4);
        }
        break;
    }
    case 15:
    case 16:
    case 18:
        reply.structureOutput = request.structureInput;
        break;
    case 20:
        reply.scalarOutput.push_back(device.m_mixerBypass);
        break;
    case 21:
        if (in[0] > 1)
            reply.status = platform::kStatusBadArgument;
        else
            device.m_mixerBypass = static_cast<std::uint32_t>(in[0]);
        break;
    case 28:
        if (!device.SetSignalStatus(in[0], in[1]))
            reply.status = platform::kStatusBadArgument;
        break;
    case 29:
    {
        SimDac::MessageResult result = device.HandleMessage(request.structureInput);
        reply.status = result.status;
        reply.structureOutput = std::move(result.reply);
        if (reply.structureOutput.size() > request.structureOutputCapacity)
            reply.structureOutput.resize(request.structureOutputCapacity);
        if (result.unplugNow || result.unplugAfter)
            UnplugLocked(id, dac, notices);
        break;
    }
    default:
        reply.status = platform::kStatusUnsupported;
        break;
    }
    return reply;
}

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
    if (found->plugged && !found->entries.empty() && m_state->entries[found->entries[0]].usbDevice)
        m_state->entries[found->entries[0]].properties = UsbProperties(found->dac->GetConfig());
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
    return QueueEntry(200, bytes);
}

// ---- fault injection ---------------------------------------------------------------------

void SimKernel::FailCall(DacId dac, std::uint32_t selector, std::uint32_t nth, Status status)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (State::Dac* found = m_state->FindDac(dac); found != nullptr && nth > 0)
        found->faults.failAt[selector][found->faults.calls[selector] + nth] = status;
}

void SimKernel::FailNextCalls(DacId dac, std::uint32_t selector, std::uint32_t count, Status status)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (State::Dac* found = m_state->FindDac(dac))
        found->faults.failNext[selector] = {count, status};
}

void SimKernel::ScriptCommandReplies(DacId dac, std::uint8_t command,
                                     std::vector<ScriptedReply> replies, bool repeat)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (State::Dac* found = m_state->FindDac(dac))
        found->dac->ScriptCommand(command, std::move(replies), repeat);
}

void SimKernel::ScriptOversizedReply(DacId dac, std::uint32_t selector, std::size_t bytes,
                                     std::uint32_t count)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (State::Dac* found = m_state->FindDac(dac))
        found->faults.oversized[selector] = {bytes, count};
}

void SimKernel::UnplugAtBlock(DacId dac, std::uint32_t block)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (State::Dac* found = m_state->FindDac(dac))
        found->dac->UnplugAtBlock(block);
}

void SimKernel::UnplugAfterMessages(DacId dac, std::uint32_t count)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (State::Dac* found = m_state->FindDac(dac))
        found->dac->UnplugAfterMessages(count);
}

void SimKernel::FailOperation(KernelOperation operation, std::uint32_t count, Status status)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (count == 0)
        m_state->operationFaults.erase(operation);
    else
        m_state->operationFaults[operation] = {count, status};
}

void SimKernel::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->operationFaults.clear();
    for (auto& [id, dac] : m_state->dacs)
    {
        dac.faults.failAt.clear();
        dac.faults.failNext.clear();
        dac.faults.oversized.clear();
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
    std::lock_guard<std::mutex> lock(m_state->logMutex);
    return {m_state->log.begin(), m_state->log.end()};
}

void SimKernel::ClearCallLog()
{
    std::lock_guard<std::mutex> lock(m_state->logMutex);
    m_state->log.clear();
}

void SimKernel::SetCallSink(std::function<void(const CallRecord&)> sink)
{
    std::lock_guard<std::mutex> lock(m_state->logMutex);
    m_state->callSink = std::move(sink);
}

void SimKernel::SetClock(std::function<std::uint64_t()> clock)
{
    std::lock_guard<std::mutex> lock(m_state->logMutex);
    m_state->clock = std::move(clock);
}

void SimKernel::SetCallLogLimit(std::size_t records)
{
    std::lock_guard<std::mutex> lock(m_state->logMutex);
    m_state->logLimit = records;
    while (m_state->log.size() > records)
        m_state->log.pop_front();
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
    if (m_state->TakeOperationFault(KernelOperation::MatchServices, reply.status))
        return reply;
    reply.services = m_state->MatchingLocked(request.className);
    return reply;
}

platform::RegisterMatchingReply
SimKernel::RegisterMatching(const platform::RegisterMatchingRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::RegisterMatchingReply reply;
    if (m_state->TakeOperationFault(KernelOperation::RegisterMatching, reply.status))
        return reply;
    reply.registration = m_state->nextId++;
    m_state->registrations[reply.registration] =
        State::Registration{request.className, request.notice};
    if (request.notice == platform::MatchingNotice::Publish)
        reply.initial = m_state->MatchingLocked(request.className);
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
    if (request.plane != kServicePlane)
        return {platform::kStatusBadArgument, 0};
    auto found = m_state->entries.find(request.entry);
    if (found == m_state->entries.end() || !found->second.active || found->second.parent == 0)
        return {platform::kStatusNoDevice, 0};
    return {platform::kStatusSuccess, found->second.parent};
}

platform::PropertyReply SimKernel::GetProperty(const platform::PropertyRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::PropertyReply reply;
    auto found = m_state->entries.find(request.entry);
    if (found == m_state->entries.end())
        return reply;
    auto property = found->second.properties.find(request.key);
    if (property != found->second.properties.end())
        reply.value = property->second;
    return reply;
}

void SimKernel::ReleaseEntry(const platform::ReleaseEntryRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto found = m_state->entries.find(request.entry);
    // Entries of unplugged DACs go once nobody holds them; live ones stay in the registry.
    if (found != m_state->entries.end() && !found->second.active)
    {
        if (State::Dac* dac = m_state->FindDac(found->second.dac))
        {
            if (dac->service == request.entry)
                return; // the DAC's last service stays known for its terminate notice
        }
        m_state->entries.erase(found);
    }
}

platform::AllocatePortReply SimKernel::AllocatePort(const platform::AllocatePortRequest&)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::AllocatePortReply reply;
    if (m_state->TakeOperationFault(KernelOperation::AllocatePort, reply.status))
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
    if (m_state->TakeOperationFault(KernelOperation::OpenService, reply.status))
        return reply;
    auto found = m_state->entries.find(request.service);
    if (found == m_state->entries.end() || found->second.className != kServiceClass)
    {
        reply.status = platform::kStatusBadArgument;
        return reply;
    }
    if (!found->second.active)
    {
        reply.status = platform::kStatusNoDevice;
        return reply;
    }
    if (request.type != 0)
    {
        reply.status = platform::kStatusBadArgument;
        return reply;
    }
    reply.connection = m_state->nextId++;
    m_state->connections[reply.connection] = State::Connection{found->second.dac, true, 0};
    return reply;
}

platform::StatusReply SimKernel::CloseConnection(const platform::CloseConnectionRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::StatusReply reply;
    if (m_state->TakeOperationFault(KernelOperation::CloseConnection, reply.status))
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
    if (m_state->TakeOperationFault(KernelOperation::SetNotificationPort, reply.status))
        return reply;
    auto found = m_state->connections.find(request.connection);
    if (found == m_state->connections.end())
        reply.status = platform::kStatusNotOpen;
    else if (!found->second.alive)
        reply.status = platform::kStatusNoDevice;
    else if (request.type != 0 || m_state->ports.count(request.port) == 0)
        reply.status = platform::kStatusBadArgument;
    else
        found->second.port = request.port;
    return reply;
}

platform::StatusReply SimKernel::MapMemory(const platform::MapMemoryRequest& request)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    platform::StatusReply reply;
    if (request.map && m_state->TakeOperationFault(KernelOperation::MapMemory, reply.status))
        return reply;
    auto found = m_state->connections.find(request.connection);
    if (found == m_state->connections.end())
        reply.status = platform::kStatusNotOpen;
    else if (request.type != 0)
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
    if (request.selector == 29 && request.structureInput.size() >= 4)
    {
        std::uint32_t type = 0;
        std::memcpy(&type, request.structureInput.data(), 4);
        context.messageType = type;
        context.bodyByte0 = request.structureInput.size() > 4 ? request.structureInput[4] : 0;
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
    else if ((reply.status = shape.Check(request)) == platform::kStatusSuccess)
    {
        State::CallFaults& faults = dac->faults;
        const std::uint64_t call = ++faults.calls[request.selector];
        auto failAt = faults.failAt.find(request.selector);
        auto failNext = faults.failNext.find(request.selector);
        if (failAt != faults.failAt.end() && failAt->second.count(call) != 0)
        {
            reply.status = failAt->second[call];
            failAt->second.erase(call);
        }
        else if (failNext != faults.failNext.end() && failNext->second.first > 0)
        {
            reply.status = failNext->second.second;
            if (--failNext->second.first == 0)
                faults.failNext.erase(failNext);
        }
        else
        {
            reply = m_state->Dispatch(context.dac, *dac, request, notices);
            auto oversized = faults.oversized.find(request.selector);
            if (oversized != faults.oversized.end())
            {
                reply.structureOutput.assign(oversized->second.first, kOversizedFill);
                if (--oversized->second.second == 0)
                    faults.oversized.erase(oversized);
            }
        }
    }

    record.status = reply.status;
    if (record.messageType && reply.status == platform::kStatusSuccess &&
        reply.structureOutput.size() > 4)
        record.replyByte0 = reply.structureOutput[4];
    m_state->Log(lock, std::move(record));
    m_state->Push(notices);
    return reply;
}
} // namespace sim
