#include "sim/SimKernel.h"

// Interface first: the simulated kernel is filled in by the following commits.
namespace sim
{
class SimKernel::State
{
};

SimKernel::SimKernel() : m_state(std::make_unique<State>())
{
}
SimKernel::~SimKernel() = default;

DacId SimKernel::AddDac(const DacConfig&)
{
    return 0;
}
DacId SimKernel::PlugNew(const DacConfig&)
{
    return 0;
}
bool SimKernel::Plug(DacId)
{
    return false;
}
bool SimKernel::Unplug(DacId)
{
    return false;
}
std::vector<DacId> SimKernel::GetDacs() const
{
    return {};
}
std::optional<DacStatus> SimKernel::GetStatus(DacId) const
{
    return std::nullopt;
}
std::vector<std::uint8_t> SimKernel::GetFirmwareImage(DacId) const
{
    return {};
}
void SimKernel::SetStreamingStatus(DacId, std::uint32_t)
{
}
void SimKernel::SetSampleRate(DacId, std::uint32_t)
{
}
void SimKernel::SetDriverInfo(DacId, const std::array<std::uint32_t, 6>&)
{
}
void SimKernel::SetDriverVersion(DacId, const std::array<std::uint8_t, 3>&)
{
}
void SimKernel::SetDriverVersionReplyLength(DacId, std::uint32_t)
{
}
void SimKernel::SetMemberId(DacId, std::uint8_t)
{
}
void SimKernel::SetSignalType(DacId, std::uint8_t)
{
}
void SimKernel::SetUsbProperty(DacId, const std::string&, std::optional<platform::PropertyValue>)
{
}
int SimKernel::PushQueueEntries(DacId, const std::vector<std::vector<std::uint8_t>>&, bool)
{
    return 0;
}
std::vector<std::uint8_t> SimKernel::QueueEntry(std::uint32_t, const std::vector<std::uint8_t>&)
{
    return {};
}
std::vector<std::uint8_t> SimKernel::MidiEntry(const std::vector<std::uint8_t>&)
{
    return {};
}
void SimKernel::FailCall(DacId, std::uint32_t, std::uint32_t, platform::Status)
{
}
void SimKernel::FailNextCalls(DacId, std::uint32_t, std::uint32_t, platform::Status)
{
}
void SimKernel::ScriptCommandReplies(DacId, std::uint8_t, std::vector<ScriptedReply>, bool)
{
}
void SimKernel::ScriptOversizedReply(DacId, std::uint32_t, std::size_t, std::uint32_t)
{
}
void SimKernel::UnplugAtBlock(DacId, std::uint32_t)
{
}
void SimKernel::FailOperation(KernelOperation, std::uint32_t, platform::Status)
{
}
void SimKernel::ClearFaults()
{
}
void SimKernel::SetCallHook(std::function<void(const CallContext&)>)
{
}
std::vector<CallRecord> SimKernel::GetCallLog() const
{
    return {};
}
void SimKernel::ClearCallLog()
{
}
void SimKernel::SetCallSink(std::function<void(const CallRecord&)>)
{
}
void SimKernel::SetClock(std::function<std::uint64_t()>)
{
}
void SimKernel::AttachNoticeSink(std::weak_ptr<platform::NoticeSink>)
{
}
platform::MatchServicesReply SimKernel::MatchServices(const platform::MatchServicesRequest&)
{
    return {};
}
platform::RegisterMatchingReply
SimKernel::RegisterMatching(const platform::RegisterMatchingRequest&)
{
    return {};
}
void SimKernel::UnregisterMatching(const platform::UnregisterMatchingRequest&)
{
}
platform::ParentReply SimKernel::GetParentEntry(const platform::ParentRequest&)
{
    return {platform::kStatusNoDevice, 0};
}
platform::PropertyReply SimKernel::GetProperty(const platform::PropertyRequest&)
{
    return {};
}
void SimKernel::ReleaseEntry(const platform::ReleaseEntryRequest&)
{
}
platform::AllocatePortReply SimKernel::AllocatePort(const platform::AllocatePortRequest&)
{
    return {};
}
void SimKernel::DestroyPort(const platform::DestroyPortRequest&)
{
}
platform::OpenServiceReply SimKernel::OpenService(const platform::OpenServiceRequest&)
{
    return {platform::kStatusNoDevice, 0};
}
platform::StatusReply SimKernel::CloseConnection(const platform::CloseConnectionRequest&)
{
    return {};
}
platform::StatusReply SimKernel::SetNotificationPort(const platform::SetNotificationPortRequest&)
{
    return {platform::kStatusNoDevice};
}
platform::StatusReply SimKernel::MapMemory(const platform::MapMemoryRequest&)
{
    return {platform::kStatusNoDevice};
}
platform::CallMethodReply SimKernel::CallMethod(const platform::CallMethodRequest&)
{
    return {platform::kStatusNoDevice, {}, {}};
}
} // namespace sim
