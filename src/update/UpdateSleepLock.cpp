/*
 * Observer that creates a SleepInhibitor just before the first update message and drops it when
 * the run ends, telling NotHeld once if no lock was taken.
 */
#include "update/UpdateSleepLock.h"

#include "update/SystemUpdateFlow.h"

#include <utility>

UpdateSleepLock::UpdateSleepLock(std::string who, NotHeld notHeld)
    : m_who(std::move(who)), m_notHeld(std::move(notHeld))
{
}

void UpdateSleepLock::BeforeFirstUpdateMessage(const UpdateRun::Facts&)
{
    m_inhibitor = std::make_unique<SleepInhibitor>(m_who, SystemUpdateFlow::SleepLockReason);
    if (!m_inhibitor->IsHeld() && m_notHeld)
        m_notHeld(m_inhibitor->Reason());
}

void UpdateSleepLock::RunEnded(const UpdateRun::Facts&, const UpdateRun::Result&)
{
    m_inhibitor.reset();
}
