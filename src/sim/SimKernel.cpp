/*
 * Presents the simulated kernel as one object: it owns the shared state and three helpers built on
 * it, and forwards each public call to one of them. DAC and live-state controls go to
 * SimDacControls, faults go to SimFaultInjection, and backend requests go to SimKernelRequests.
 * The call log, the held-object counts and the registry size are read from the state directly. The
 * two queue-entry builders only format bytes and touch no state.
 */
#include "sim/SimKernel.h"

#include "protocol/DacProtocol.h"
#include "sim/SimDacControls.h"
#include "sim/SimFaultInjection.h"
#include "sim/SimKernelRequests.h"
#include "sim/SimKernelState.h"

#include <algorithm>
#include <cstring>

namespace sim
{
// Each helper keeps a reference to *m_state, so the state has to exist before them and outlive
// them.
SimKernel::SimKernel()
    : m_state(std::make_unique<SimKernelState>()),
      m_dacs(std::make_unique<SimDacControls>(*m_state)),
      m_faults(std::make_unique<SimFaultInjection>(*m_state)),
      m_requests(std::make_unique<SimKernelRequests>(*m_state))
{
}

// Defaulted here, where the helper types are complete, because unique_ptr needs the full type to
// destroy them.
SimKernel::~SimKernel() = default;

// ---- DACs ------------------------------------------------------------------------------

DacId SimKernel::AddDac(const DacConfig& config)
{
    return m_dacs->AddDac(config);
}

DacId SimKernel::PlugNew(const DacConfig& config)
{
    // Adds and plugs in two separately locked steps, not one.
    return m_dacs->PlugNew(config);
}

bool SimKernel::Plug(DacId dac)
{
    // False when the id is unknown or the DAC is already plugged; Unplug mirrors this with an
    // already unplugged DAC.
    return m_dacs->Plug(dac);
}

bool SimKernel::Unplug(DacId dac)
{
    return m_dacs->Unplug(dac);
}

std::vector<DacId> SimKernel::GetDacs() const
{
    return m_dacs->GetDacs();
}

std::optional<DacStatus> SimKernel::GetStatus(DacId dac) const
{
    // nullopt for an unknown id; otherwise the DAC's own fields plus plug state, open connections
    // and update holder.
    return m_dacs->GetStatus(dac);
}

std::vector<std::uint8_t> SimKernel::GetFirmwareImage(DacId dac) const
{
    // The image the DAC is running, empty for an unknown id.
    return m_dacs->GetFirmwareImage(dac);
}

// ---- live state --------------------------------------------------------------------------

void SimKernel::SetStreamingStatus(DacId dac, std::uint32_t status)
{
    m_dacs->SetStreamingStatus(dac, status);
}

void SimKernel::SetSampleRate(DacId dac, std::uint32_t rate)
{
    m_dacs->SetSampleRate(dac, rate);
}

void SimKernel::SetDriverInfo(DacId dac, const std::array<std::uint32_t, 6>& words)
{
    m_dacs->SetDriverInfo(dac, words);
}

void SimKernel::SetDriverVersion(DacId dac, const std::array<std::uint8_t, 3>& version)
{
    m_dacs->SetDriverVersion(dac, version);
}

void SimKernel::SetDriverVersionReplyLength(DacId dac, std::uint32_t length)
{
    m_dacs->SetDriverVersionReplyLength(dac, length);
}

void SimKernel::SetMemberId(DacId dac, std::uint8_t memberId)
{
    m_dacs->SetMemberId(dac, memberId);
}

void SimKernel::SetSignalType(DacId dac, std::uint8_t signalType)
{
    m_dacs->SetSignalType(dac, signalType);
}

void SimKernel::SetUsbProperty(DacId dac, const std::string& key,
                               std::optional<platform::PropertyValue> value)
{
    // An empty value is stored as an override, and a plugged DAC's registry entry is refreshed at
    // once.
    m_dacs->SetUsbProperty(dac, key, std::move(value));
}

// ---- data queue --------------------------------------------------------------------------

int SimKernel::PushQueueEntries(DacId dac, const std::vector<std::vector<std::uint8_t>>& entries,
                                bool signal)
{
    // Returns how many live connections of the DAC received the entries; 0 means none did.
    return m_dacs->PushQueueEntries(dac, entries, signal);
}

std::vector<std::uint8_t> SimKernel::QueueEntry(std::uint32_t kind,
                                                const std::vector<std::uint8_t>& payload)
{
    // An entry is the 4-byte kind followed by the payload, e.g. kind 1 with payload {0xAA} gives
    // five bytes.
    std::vector<std::uint8_t> entry(4 + payload.size());
    // memcpy copies the kind in host byte order: on a little-endian host those five bytes are 01
    // 00 00 00 AA.
    std::memcpy(entry.data(), &kind, 4);
    std::copy(payload.begin(), payload.end(), entry.begin() + 4);
    return entry;
}

std::vector<std::uint8_t> SimKernel::MidiEntry(const std::vector<std::uint8_t>& bytes)
{
    // A MIDI entry is a queue entry whose kind is the protocol's MIDI kind, with the bytes
    // unchanged.
    return QueueEntry(protocol::kQueueMidi, bytes);
}

// ---- fault injection ---------------------------------------------------------------------

void SimKernel::FailCall(DacId dac, std::uint32_t selector, std::uint32_t nth,
                         platform::Status status)
{
    m_faults->FailCall(dac, selector, nth, status);
}

void SimKernel::FailNextCalls(DacId dac, std::uint32_t selector, std::uint32_t count,
                              platform::Status status)
{
    m_faults->FailNextCalls(dac, selector, count, status);
}

void SimKernel::ScriptCommandReplies(DacId dac, std::uint8_t command,
                                     std::vector<ScriptedReply> replies, bool repeat)
{
    // The scripted replies move through to the DAC without a copy along the way.
    m_faults->ScriptCommandReplies(dac, command, std::move(replies), repeat);
}

void SimKernel::ScriptOversizedReply(DacId dac, std::uint32_t selector, std::size_t bytes,
                                     std::uint32_t count)
{
    m_faults->ScriptOversizedReply(dac, selector, bytes, count);
}

void SimKernel::UnplugAtBlock(DacId dac, std::uint32_t block)
{
    m_faults->UnplugAtBlock(dac, block);
}

void SimKernel::UnplugAfterMessages(DacId dac, std::uint32_t count)
{
    m_faults->UnplugAfterMessages(dac, count);
}

void SimKernel::KeepOldFirmware(DacId dac)
{
    m_faults->KeepOldFirmware(dac);
}

void SimKernel::FailOperation(KernelOperation operation, std::uint32_t count,
                              platform::Status status)
{
    m_faults->FailOperation(operation, count, status);
}

void SimKernel::ClearFaults()
{
    // Clears operation faults, call faults and every DAC's command scripts in one locked step.
    m_faults->ClearFaults();
}

void SimKernel::SetCallHook(std::function<void(const CallContext&)> hook)
{
    // An empty function removes the hook.
    m_faults->SetCallHook(std::move(hook));
}

// ---- call log ----------------------------------------------------------------------------

std::vector<CallRecord> SimKernel::GetCallLog() const
{
    // Returns the records by value, so later calls do not change what the caller holds.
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
    // All three counts are read under one lock, so they describe the same moment.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // The connection count includes records no longer alive, which PushQueueEntries skips by their
    // flag.
    return {m_state->registrations.size(), m_state->ports.size(), m_state->connections.size()};
}

std::size_t SimKernel::GetRegistrySize() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->registry.Size();
}

// ---- platform::KernelBackend -------------------------------------------------------------

void SimKernel::AttachNoticeSink(std::weak_ptr<platform::NoticeSink> sink)
{
    // Only a weak pointer is passed on, so the kernel does not own the sink; each backend method
    // below is forwarded unchanged.
    m_requests->AttachNoticeSink(std::move(sink));
}

platform::MatchServicesReply SimKernel::MatchServices(const platform::MatchServicesRequest& request)
{
    return m_requests->MatchServices(request);
}

platform::RegisterMatchingReply
SimKernel::RegisterMatching(const platform::RegisterMatchingRequest& request)
{
    return m_requests->RegisterMatching(request);
}

void SimKernel::UnregisterMatching(const platform::UnregisterMatchingRequest& request)
{
    m_requests->UnregisterMatching(request);
}

platform::ParentReply SimKernel::GetParentEntry(const platform::ParentRequest& request)
{
    return m_requests->GetParentEntry(request);
}

platform::PropertyReply SimKernel::GetProperty(const platform::PropertyRequest& request)
{
    return m_requests->GetProperty(request);
}

void SimKernel::ReleaseEntry(const platform::ReleaseEntryRequest& request)
{
    m_requests->ReleaseEntry(request);
}

platform::AllocatePortReply SimKernel::AllocatePort(const platform::AllocatePortRequest& request)
{
    return m_requests->AllocatePort(request);
}

void SimKernel::DestroyPort(const platform::DestroyPortRequest& request)
{
    m_requests->DestroyPort(request);
}

platform::OpenServiceReply SimKernel::OpenService(const platform::OpenServiceRequest& request)
{
    return m_requests->OpenService(request);
}

platform::StatusReply SimKernel::CloseConnection(const platform::CloseConnectionRequest& request)
{
    return m_requests->CloseConnection(request);
}

platform::StatusReply
SimKernel::SetNotificationPort(const platform::SetNotificationPortRequest& request)
{
    return m_requests->SetNotificationPort(request);
}

platform::StatusReply SimKernel::MapMemory(const platform::MapMemoryRequest& request)
{
    return m_requests->MapMemory(request);
}

platform::CallMethodReply SimKernel::CallMethod(const platform::CallMethodRequest& request)
{
    return m_requests->CallMethod(request);
}
} // namespace sim
