#pragma once

#include "platform/KernelBackend.h"
#include "protocol/DacProtocol.h"
#include "sim/CallContext.h"
#include "sim/CallRecord.h"
#include "sim/DacConfig.h"
#include "sim/DacStatus.h"
#include "sim/KernelOperation.h"
#include "sim/ScriptedReply.h"
#include "sim/SimUpdateGrant.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sim
{
class SimDacControls;
class SimFaultInjection;
class SimKernelRequests;
class SimKernelState;

// The simulated kernel driver with its DACs, serving the driver-service layer in this
// process: it is the in-process KernelBackend. Install it with
// platform::SetDefaultBackend(kernel) (or platform::ScopedDefaultBackend).
//
// The registry holds, per plugged DAC, a USB device entry with "idVendor", "idProduct",
// "USB Serial Number", "USB Vendor Name" and "USB Product Name", and three levels below it
// the user-mode service of class kServiceClass. Plugging publishes the service, unplugging
// terminates it; a DAC keeps its flash (firmware) across unplug and plug. Each open
// connection is a user client that answers selectors 0-21 and 28-30 with the argument
// shapes of the driver's method table (a wrong shape answers kStatusBadArgument; 22-27 and
// others kStatusUnsupported); calls on a connection whose DAC was unplugged answer
// kStatusNoDevice.
//
// One updater per DAC: an accepted ready command (122) grants the DAC's update messages (every
// data byte, message 401, and the commands ready, start, status and finish) to the connection
// that sent it, until the run ends: the last closing byte, a failed transfer, the DAC
// unplugged, that connection closed, or kUpdateGrantIdleMicros without an update message from
// it (an updater that gave up after an error does not lock the DAC until it quits). Another
// connection's update message meanwhile is refused with kStatusExclusiveAccess and never
// reaches the DAC; its other messages (firmware version, signal type, driver version) do.
// Any connection may ask who holds the grant (kSelectorQueryUpdateGrant: none, the asking
// connection, another one) without taking it; the query never reaches the DAC.
//
// Thread-safe: method calls may come from several threads while tests plug, unplug and
// script. Notices are pushed without any kernel lock held.
//
// This class is the front of the parts, each in a file of its own: what the kernel holds
// (SimKernelState), its handling of the driver-service requests (SimKernelRequests), the
// update grant (SimUpdateGrant), the controls of the DACs (SimDacControls), fault injection
// and scripted replies (SimFaultInjection), and the call log with its clock (SimCallLog).
class SimKernel final : public platform::KernelBackend,
                        public std::enable_shared_from_this<SimKernel>
{
public:
    static constexpr const char* kServiceClass = protocol::kServiceClassName;
    // How long an update grant outlives its holder's last update message (the kernel's
    // clock). Far above the longest pause of an update (500 ms).
    static constexpr std::uint64_t kUpdateGrantIdleMicros = SimUpdateGrant::kIdleMicros;

    SimKernel();
    ~SimKernel() override;

    SimKernel(const SimKernel&) = delete;
    SimKernel& operator=(const SimKernel&) = delete;

    // ---- DACs --------------------------------------------------------------------------
    // Adds a DAC, not plugged in.
    DacId AddDac(const DacConfig& config = {});
    // Adds a DAC and plugs it in.
    DacId PlugNew(const DacConfig& config = {});
    // Plugs a DAC in (new registry entries, publish notice) or out (terminate notice; its
    // connections die and a running update is interrupted). False when unknown or already so.
    bool Plug(DacId dac);
    bool Unplug(DacId dac);
    std::vector<DacId> GetDacs() const;
    std::optional<DacStatus> GetStatus(DacId dac) const;
    // The image the DAC runs (after a committed update: the received one, once re-plugged).
    std::vector<std::uint8_t> GetFirmwareImage(DacId dac) const;

    // ---- live state of a DAC -----------------------------------------------------------
    void SetStreamingStatus(DacId dac, std::uint32_t status);
    void SetSampleRate(DacId dac, std::uint32_t rate);
    void SetDriverInfo(DacId dac, const std::array<std::uint32_t, 6>& words);
    void SetDriverVersion(DacId dac, const std::array<std::uint8_t, 3>& version);
    // Reply length of message 404 (516 by default; 0 makes the version invalid).
    void SetDriverVersionReplyLength(DacId dac, std::uint32_t length);
    void SetMemberId(DacId dac, std::uint8_t memberId);
    void SetSignalType(DacId dac, std::uint8_t signalType);
    // Replaces (or with nullopt removes) a property of the DAC's USB device entry; applies
    // to the entries of the next plug-in and of the current one.
    void SetUsbProperty(DacId dac, const std::string& key,
                        std::optional<platform::PropertyValue> value);

    // ---- data queue --------------------------------------------------------------------
    // Appends entries to the data queue of every open connection of the DAC, then signals
    // each connection's notification port once. Returns how many connections got them.
    int PushQueueEntries(DacId dac, const std::vector<std::vector<std::uint8_t>>& entries,
                         bool signal = true);
    // Entry makers: kind (first 32-bit word) plus payload.
    static std::vector<std::uint8_t> QueueEntry(std::uint32_t kind,
                                                const std::vector<std::uint8_t>& payload = {});
    static std::vector<std::uint8_t> MidiEntry(const std::vector<std::uint8_t>& bytes);

    // ---- fault injection (SimFaultInjection) ------------------------------------------
    // Fails the nth call (1 = the next) of a selector on the DAC, counted from now.
    void FailCall(DacId dac, std::uint32_t selector, std::uint32_t nth,
                  platform::Status status = platform::kStatusError);
    // Fails the next count calls of a selector on the DAC.
    void FailNextCalls(DacId dac, std::uint32_t selector, std::uint32_t count,
                       platform::Status status = platform::kStatusError);
    // Answers the next calls of a DAC command (message 402, by command code) from the script,
    // in order, instead of the DAC's own answer (the DAC's state still advances as usual);
    // with repeat the script cycles for ever. An empty script clears it.
    void ScriptCommandReplies(DacId dac, std::uint8_t command, std::vector<ScriptedReply> replies,
                              bool repeat = false);
    // The next count calls of a selector return a structure output of the given size
    // (filled with 0xA5) whatever the caller's capacity.
    void ScriptOversizedReply(DacId dac, std::uint32_t selector, std::size_t bytes,
                              std::uint32_t count = 1);
    // Unplugs the DAC when the first byte of the given frame (1-based block) arrives; that
    // call fails with kStatusNoDevice.
    void UnplugAtBlock(DacId dac, std::uint32_t block);
    // Unplugs the DAC right after it has answered the nth update message from now (data
    // bytes and the update's commands counted together; a whole update is 49,166); 0 clears.
    void UnplugAfterMessages(DacId dac, std::uint32_t count);
    // The next whole, intact transfer is answered as usual, but the DAC does not take the
    // image: after its re-plug it runs its old firmware. Cleared by ClearFaults.
    void KeepOldFirmware(DacId dac);
    // Fails the next count backend operations of a kind (kernel-wide).
    void FailOperation(KernelOperation operation, std::uint32_t count = 1,
                       platform::Status status = platform::kStatusError);
    // Clears every scripted fault and reply of every DAC.
    void ClearFaults();
    // Runs before every method call, on the calling thread, without any kernel lock held: a
    // test may block in it (to delay a call), or plug and unplug. Null removes it.
    void SetCallHook(std::function<void(const CallContext&)> hook);

    // ---- call log (SimCallLog) ---------------------------------------------------------
    std::vector<CallRecord> GetCallLog() const;
    void ClearCallLog();
    // Called with every record as it is logged (in log order, on the calling thread, under
    // the log's lock: the sink must not call the log functions).
    void SetCallSink(std::function<void(const CallRecord&)> sink);
    // Replaces the clock of the records and of the update grant's idle time (microseconds);
    // null restores the steady clock.
    void SetClock(std::function<std::uint64_t()> clock);
    // The log keeps the latest records up to this many (200,000 by default), so a long run
    // does not grow without bound; the sink sees every record.
    void SetCallLogLimit(std::size_t records);

    // ---- what the kernel holds for its clients ------------------------------------------
    struct HeldObjects
    {
        std::size_t registrations = 0;
        std::size_t ports = 0;
        std::size_t connections = 0;
    };
    // Registrations, ports and connections not yet given back (a connection of an unplugged
    // DAC counts until it is closed).
    HeldObjects GetHeldObjects() const;
    // Registry entries kept: those of the plugged DACs, and of unplugged ones that a client
    // has not given back yet.
    std::size_t GetRegistrySize() const;

    // ---- platform::KernelBackend (SimKernelRequests) ----------------------------------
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
    const std::unique_ptr<SimKernelState> m_state;
    const std::unique_ptr<SimDacControls> m_dacs;
    const std::unique_ptr<SimFaultInjection> m_faults;
    const std::unique_ptr<SimKernelRequests> m_requests;
};
} // namespace sim
