#include "HoldingSleeper.h"

HoldingSleeper::HoldingSleeper(std::set<std::size_t> holdAt) : m_holdAt(std::move(holdAt))
{
}

void HoldingSleeper::Sleep(int milliseconds)
{
    m_recorder.Sleep(milliseconds);
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::size_t index = m_next++;
    if (m_releasedAll || m_holdAt.count(index) == 0)
        return;
    m_held = index;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_releasedAll || !m_held; });
}

std::optional<std::size_t> HoldingSleeper::Held() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

void HoldingSleeper::ReleaseHeld()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_held.reset();
    m_changed.notify_all();
}

void HoldingSleeper::ReleaseAll()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_releasedAll = true;
    m_held.reset();
    m_changed.notify_all();
}
