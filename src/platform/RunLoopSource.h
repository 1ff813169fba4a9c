#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform
{
class RunLoop;

// Something that delivers work to the run loop it is attached to: the source of a
// notification port or of a wrapped port. Work signalled from any thread is queued in the
// source and run on the loop's thread. While the source is detached its work waits; once it
// is invalidated its work is dropped. Work queued or already posted to a loop never runs
// after the source was detached from that loop or invalidated, and when detach or invalidate
// return on another thread than the loop's, no work of the source is running any more.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource>
{
public:
    static std::shared_ptr<RunLoopSource> Create();

    class Key
    {
        friend class RunLoopSource;
        Key() = default;
    };
    explicit RunLoopSource(Key) {}
    ~RunLoopSource();

    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

    // Queues one piece of work and schedules it on the attached loop. Any thread.
    void Signal(std::function<void()> work);

    // Stops the source for good: queued work is dropped, nothing runs any more.
    void Invalidate();
    bool IsValid() const;

    // The loop the source is attached to, or null.
    RunLoop* GetRunLoop() const;
    // Work signalled but not yet run.
    std::size_t PendingCount() const;

private:
    friend class RunLoop;

    bool Attach(RunLoop* loop);
    void Detach(RunLoop* loop);
    void Perform(RunLoop* loop);
    void ScheduleLocked();
    void WaitWhileRunningElsewhereLocked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_pending;
    RunLoop* m_loop = nullptr;
    bool m_valid = true;
    bool m_scheduled = false;
    std::thread::id m_runningOn;
    int m_runningDepth = 0;
};
} // namespace platform
