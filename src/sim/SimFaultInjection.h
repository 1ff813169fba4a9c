#pragma once

#include "platform/Status.h"
#include "sim/CallContext.h"
#include "sim/KernelOperation.h"
#include "sim/ScriptedReply.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim
{
class SimKernelState;

// How tests and the command line make the simulated kernel misbehave: failed method calls
// and backend operations, scripted and oversized replies, unplugging in the middle of an
// update, and a hook that runs before every method call. SimKernel documents each control.
class SimFaultInjection
{
public:
    explicit SimFaultInjection(SimKernelState& state);

    void FailCall(DacId dac, std::uint32_t selector, std::uint32_t nth, platform::Status status);
    void FailNextCalls(DacId dac, std::uint32_t selector, std::uint32_t count,
                       platform::Status status);
    void ScriptCommandReplies(DacId dac, std::uint8_t command, std::vector<ScriptedReply> replies,
                              bool repeat);
    void ScriptOversizedReply(DacId dac, std::uint32_t selector, std::size_t bytes,
                              std::uint32_t count);
    void UnplugAtBlock(DacId dac, std::uint32_t block);
    void UnplugAfterMessages(DacId dac, std::uint32_t count);
    void KeepOldFirmware(DacId dac);
    void FailOperation(KernelOperation operation, std::uint32_t count, platform::Status status);
    void ClearFaults();
    void SetCallHook(std::function<void(const CallContext&)> hook);

private:
    SimKernelState& m_state;
};
} // namespace sim
