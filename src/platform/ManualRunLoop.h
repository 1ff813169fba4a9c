#pragma once

#include "platform/RunLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform
{
// A run loop that its thread pumps by hand (tests, tools). Constructing one makes it the
// current loop of the constructing thread (RunLoop::Current) until it is destroyed; the pump
// operations must be called on that thread.
class ManualRunLoop final : public RunLoop
{
public:
    ManualRunLoop();
    ~ManualRunLoop() override;

    void Post(std::function<void()> work) override;

    // Runs the work that was queued when the call began (work it posts waits for the next
    // call). Returns how many pieces ran.
    std::size_t RunPending();
    // Runs work as it arrives until the predicate holds, waiting at most the timeout for new
    // work (a failure guard, not a pace). The predicate is checked before any work and after
    // each piece. Returns whether the predicate held.
    bool RunUntil(const std::function<bool()>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // Runs pending work, then waits (bounded) for more until count pieces ran in all.
    bool RunCount(std::size_t count,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

    std::size_t PendingCount() const;
    std::thread::id GetThreadId() const { return m_thread; }

private:
    bool RunOne();

    const std::thread::id m_thread;
    RunLoop* const m_previous;
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
};
} // namespace platform
