/*
 * Open sets the flag under the mutex, so a Wait that begins after Open returns true at once.
 */
#include "helpers/Latch.h"

void Latch::Open()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
}

bool Latch::Wait(std::chrono::milliseconds guard)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_opened.wait_for(lock, guard, [this] { return m_open; });
}
