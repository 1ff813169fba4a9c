/*
 * Stands in for sleeping. Each Sleep records its pause and, while gated, blocks until the test
 * grants a permit with Step or RunOnePeriod, or ungates with Release. A waiting sleeper without a
 * permit shows as m_sleeping exceeding m_permits.
 */
#include "helpers/VirtualSleeper.h"

#include <chrono>

void VirtualSleeper::Sleep(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pauses.push_back(milliseconds);
    ++m_entered;
    // Ungated, Sleep returns at once, after only recording the pause.
    if (!m_gated)
        return;
    ++m_sleeping;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_gated || m_permits > 0; });
    if (m_gated)
        --m_permits;
    --m_sleeping;
    m_changed.notify_all();
}

std::vector<int> VirtualSleeper::Pauses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pauses;
}

void VirtualSleeper::ClearPauses()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pauses.clear();
}

void VirtualSleeper::SetGated(bool gated)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gated = gated;
    // Unused permits are dropped so they cannot let a later Sleep through.
    m_permits = 0;
    m_changed.notify_all();
}

bool VirtualSleeper::WaitUntilSleeping(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_sleeping > m_permits; });
}

void VirtualSleeper::Step()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_permits;
    m_changed.notify_all();
}

bool VirtualSleeper::RunOnePeriod(int timeoutMs)
{
    if (!WaitUntilSleeping(timeoutMs))
        return false;
    // With three Sleep calls entered, the target is four: the call returns once the released
    // thread has called Sleep again and is waiting there.
    long target = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        target = m_entered + 1;
        ++m_permits;
        m_changed.notify_all();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this, target]
                              { return m_entered >= target && m_sleeping > m_permits; });
}

void VirtualSleeper::Release()
{
    SetGated(false);
}
