/*
 * Implements the fault controls by handing each one to the shared kernel state. Call failures and
 * oversized replies go to the DAC's fault record, command scripts and unplug triggers go to the
 * simulated DAC, and operation failures go to the kernel-wide table. How the counts are spent is
 * up to those objects.
 */
#include "sim/SimFaultInjection.h"

#include "sim/SimKernelState.h"

namespace sim
{
SimFaultInjection::SimFaultInjection(SimKernelState& state) : m_state(state)
{
}

void SimFaultInjection::FailCall(DacId dac, std::uint32_t selector, std::uint32_t nth,
                                 platform::Status status)
{
    m_state.WithDacRecord(dac, [&](SimKernelState::Dac& found)
                          { found.faults.FailCall(selector, nth, status); });
}

void SimFaultInjection::FailNextCalls(DacId dac, std::uint32_t selector, std::uint32_t count,
                                      platform::Status status)
{
    m_state.WithDacRecord(dac, [&](SimKernelState::Dac& found)
                          { found.faults.FailNextCalls(selector, count, status); });
}

void SimFaultInjection::ScriptCommandReplies(DacId dac, std::uint8_t command,
                                             std::vector<ScriptedReply> replies, bool repeat)
{
    // The replies are moved into the DAC, so the caller's vector is not kept.
    m_state.WithDac(dac, [&](SimDac& device)
                    { device.ScriptCommand(command, std::move(replies), repeat); });
}

void SimFaultInjection::ScriptOversizedReply(DacId dac, std::uint32_t selector, std::size_t bytes,
                                             std::uint32_t count)
{
    m_state.WithDacRecord(dac, [&](SimKernelState::Dac& found)
                          { found.faults.Oversize(selector, bytes, count); });
}

void SimFaultInjection::UnplugAtBlock(DacId dac, std::uint32_t block)
{
    m_state.WithDac(dac, [&](SimDac& device) { device.UnplugAtBlock(block); });
}

void SimFaultInjection::UnplugAfterMessages(DacId dac, std::uint32_t count)
{
    m_state.WithDac(dac, [&](SimDac& device) { device.UnplugAfterMessages(count); });
}

void SimFaultInjection::KeepOldFirmware(DacId dac)
{
    m_state.WithDac(dac, [](SimDac& device) { device.KeepOldFirmware(); });
}

void SimFaultInjection::FailOperation(KernelOperation operation, std::uint32_t count,
                                      platform::Status status)
{
    // Operation faults are kernel-wide, not per DAC, so this takes the mutex directly.
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.operationFaults.Fail(operation, count, status);
}

void SimFaultInjection::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.operationFaults.Clear();
    // Clears operation faults, then every DAC's call faults and command scripts, unplugged DACs
    // included.
    for (auto& [id, dac] : m_state.dacs)
    {
        dac.faults.Clear();
        dac.dac->ClearScripts();
    }
}

void SimFaultInjection::SetCallHook(std::function<void(const CallContext&)> hook)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    // An empty function stores null. The hook is held through a shared pointer to const, so a copy
    // taken earlier stays valid after a new hook is set.
    m_state.hook =
        hook ? std::make_shared<const std::function<void(const CallContext&)>>(std::move(hook))
             : nullptr;
}
} // namespace sim
