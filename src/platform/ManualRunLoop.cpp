/*
 * Queues work from any thread under one mutex and runs it only on the thread that built the loop,
 * which is that thread's current loop until the destructor restores the previous one. RunOne pops
 * one piece under the lock and runs it after releasing the lock, so the work may itself call Post.
 * RunPending, RunUntil and RunCount are built on RunOne; the last two sleep on the condition
 * variable until work arrives or the deadline passes.
 */
#include "platform/ManualRunLoop.h"

#include <cassert>

namespace platform
{
ManualRunLoop::ManualRunLoop() : m_thread(std::this_thread::get_id()), m_previous(ThreadLoopSlot())
{
    ThreadLoopSlot() = this;
}

ManualRunLoop::~ManualRunLoop()
{
    DetachAllSources();
    assert(std::this_thread::get_id() == m_thread);
    // Restores the previous loop only while this one is still the thread's current loop.
    if (ThreadLoopSlot() == this)
        ThreadLoopSlot() = m_previous;
    std::lock_guard<std::mutex> lock(m_mutex);
}

void ManualRunLoop::Post(std::function<void()> work)
{
    // Notified under the lock: the loop's thread may end the loop as soon as it sees the work,
    // and the destructor takes the lock, so it waits for this call to leave.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(work));
    m_posted.notify_all();
}

bool ManualRunLoop::RunOne()
{
    assert(std::this_thread::get_id() == m_thread);
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return false;
        work = std::move(m_queue.front());
        m_queue.pop_front();
    }
    work();
    return true;
}

std::size_t ManualRunLoop::RunPending()
{
    // The count is taken first, so work posted by the pieces run here waits for the next call: 3
    // queued pieces that each post one more run 3 and leave 3 queued.
    std::size_t queued = PendingCount();
    std::size_t ran = 0;
    while (ran < queued && RunOne())
        ++ran;
    return ran;
}

bool ManualRunLoop::RunUntil(const std::function<bool()>& predicate,
                             std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (predicate())
            return true;
        if (RunOne())
            continue;
        std::unique_lock<std::mutex> lock(m_mutex);
        // wait_until gives false only when the deadline passed with the queue still empty; the
        // predicate then gets one last check outside the lock.
        if (!m_posted.wait_until(lock, deadline, [this] { return !m_queue.empty(); }))
        {
            lock.unlock();
            return predicate();
        }
    }
}

bool ManualRunLoop::RunCount(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t ran = 0;
    while (ran < count)
    {
        if (RunOne())
        {
            ++ran;
            continue;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_posted.wait_until(lock, deadline, [this] { return !m_queue.empty(); }))
            return false;
    }
    return true;
}

std::size_t ManualRunLoop::PendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}
} // namespace platform
