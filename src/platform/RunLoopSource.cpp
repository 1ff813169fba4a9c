/*
 * Queues work signalled from any thread and runs it on the attached RunLoop's thread, one piece
 * per post. Each post carries the loop it was made for and a weak reference to the source, so a
 * post that outlives its attachment or the source does nothing. m_runningDepth and m_runningOn
 * record which thread is running work. Detach and Invalidate use them to wait for work on another
 * thread, without waiting on their own thread.
 */
#include "platform/RunLoopSource.h"

#include "platform/RunLoop.h"

#include <utility>

namespace platform
{
std::shared_ptr<RunLoopSource> RunLoopSource::Create()
{
    // Key can be constructed only inside this class, so every source is owned by a shared_ptr,
    // which weak_from_this needs.
    return std::make_shared<RunLoopSource>(Key());
}

RunLoopSource::~RunLoopSource() = default;

void RunLoopSource::Signal(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Work signalled after Invalidate is discarded at once; while the source is detached, it waits
    // in m_pending.
    if (!m_valid)
        return;
    m_pending.push_back(std::move(work));
    ScheduleLocked();
}

void RunLoopSource::Invalidate()
{
    std::deque<std::function<void()>> dropped;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_valid = false;
        dropped.swap(m_pending);
        WaitWhileRunningElsewhereLocked(lock);
    }
    // The dropped work is destroyed here, outside the lock.
}

bool RunLoopSource::IsValid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_valid;
}

RunLoop* RunLoopSource::GetRunLoop() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loop;
}

std::size_t RunLoopSource::PendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

bool RunLoopSource::Attach(RunLoop* loop)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Attaching to the same loop again succeeds and schedules pending work; an attachment to
    // another loop makes it fail.
    if (!m_valid || (m_loop != nullptr && m_loop != loop))
        return false;
    m_loop = loop;
    ScheduleLocked();
    return true;
}

void RunLoopSource::Detach(RunLoop* loop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_loop != loop)
        return;
    m_loop = nullptr;
    // Clearing the flag lets a later Attach post again; the stale post is ignored by Perform's
    // loop check.
    m_scheduled = false;
    WaitWhileRunningElsewhereLocked(lock);
}

void RunLoopSource::ScheduleLocked()
{
    // At most one post is outstanding: when three pieces are signalled, the first posts and the
    // other two only queue.
    if (m_loop == nullptr || m_scheduled || m_pending.empty())
        return;
    m_scheduled = true;
    RunLoop* const loop = m_loop;
    std::weak_ptr<RunLoopSource> weakSelf = weak_from_this();
    loop->Post(
        [weakSelf, loop]
        {
            if (auto self = weakSelf.lock())
                self->Perform(loop);
        });
}

void RunLoopSource::Perform(RunLoop* loop)
{
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A post made for an earlier attachment finds another loop (or none) and does nothing.
        if (m_loop != loop)
            return;
        m_scheduled = false;
        if (!m_valid || m_pending.empty())
            return;
        work = std::move(m_pending.front());
        m_pending.pop_front();
        // One piece of work per post; the rest is posted again behind it.
        ScheduleLocked();
        // Perform may be reentered on the same thread; only the outermost run records and clears
        // the thread.
        if (m_runningDepth++ == 0)
            m_runningOn = std::this_thread::get_id();
    }
    work();
    // The work and its captures are destroyed before the depth drops, so a waiter resumes only
    // after that.
    work = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_runningDepth == 0)
            m_runningOn = std::thread::id();
    }
    m_idle.notify_all();
}

void RunLoopSource::WaitWhileRunningElsewhereLocked(std::unique_lock<std::mutex>& lock)
{
    const auto me = std::this_thread::get_id();
    // Returns at once when nothing runs or when the caller is the running thread, since waiting on
    // itself would never end.
    m_idle.wait(lock, [this, me] { return m_runningDepth == 0 || m_runningOn == me; });
}
} // namespace platform
