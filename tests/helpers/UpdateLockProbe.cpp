#include "helpers/UpdateLockProbe.h"

#include "protocol/DacProtocol.h"

#include <gtest/gtest.h>

#include <chrono>

UpdateLockProbe::UpdateLockProbe(sim::SimKernel& kernel, const StandInLogind& logind)
    : m_kernel(kernel), m_logind(logind)
{
    m_kernel.SetCallHook([this](const sim::CallContext& call) { OnCall(call); });
}

UpdateLockProbe::~UpdateLockProbe()
{
    // Removes the hook so the kernel cannot call into this object after it is gone.
    m_kernel.SetCallHook(nullptr);
}

void UpdateLockProbe::SetUpdater(pid_t pid)
{
    m_updaterSet.set_value(pid);
}

std::optional<UpdateLockProbe::Sample> UpdateLockProbe::AtFirstMessage() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_atFirstMessage;
}

std::optional<UpdateLockProbe::Sample> UpdateLockProbe::AtFinish() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_atFinish;
}

void UpdateLockProbe::OnCall(const sim::CallContext& call)
{
    if (call.selector != protocol::kSelectorCustomCommand ||
        call.messageType != protocol::kMessageCommand || !call.bodyByte0)
        return;
    const bool ready = *call.bodyByte0 == protocol::kCommandUpdateReady;
    const bool finish = *call.bodyByte0 == protocol::kCommandUpdateFinish;
    if (!ready && !finish)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if ((ready && m_atFirstMessage) || (finish && m_atFinish))
            return;
    }
    // Taken outside the lock because it may wait up to 30 s for the pid and makes bus calls, which
    // would otherwise block AtFirstMessage and AtFinish meanwhile.
    const Sample sample = Take();
    const std::lock_guard<std::mutex> lock(m_mutex);
    (ready ? m_atFirstMessage : m_atFinish) = sample;
}

UpdateLockProbe::Sample UpdateLockProbe::Take()
{
    Sample sample;
    // The updater's id is set right after it starts, long before it sends anything; the
    // bound is a failure guard.
    if (m_updater.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "an update message came before the test knew the updater";
        return sample;
    }
    sample.held = m_logind.Held();
    sample.updaterLockFds = m_logind.LockFds(m_updater.get()).size();
    return sample;
}
