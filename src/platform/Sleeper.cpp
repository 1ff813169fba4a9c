#include "platform/Sleeper.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sys/prctl.h>

namespace
{
using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC on Linux

// The kernel lets a timer fire up to the thread's timer slack late (50 us by default) to
// batch wake-ups. A paced sequence of thousands of pauses adds that up, so a pause runs with
// the least slack and the thread's own setting comes back afterwards.
class ScopedTightTimer
{
public:
    ScopedTightTimer() : m_previous(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0))
    {
        if (m_previous > 1)
            ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    ~ScopedTightTimer()
    {
        if (m_previous > 1)
            ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_previous), 0, 0, 0);
    }
    ScopedTightTimer(const ScopedTightTimer&) = delete;
    ScopedTightTimer& operator=(const ScopedTightTimer&) = delete;

private:
    const int m_previous;
};

// Sleeps to an absolute deadline, so that an interruption by a signal neither shortens nor
// lengthens the pause.
void SleepUntil(Clock::time_point deadline)
{
    const auto sinceEpoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    timespec until{};
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
    {
    }
}

// A pause on a juce::Thread: waits to the deadline, or until the thread is asked to exit
// (stopThread asks), whichever comes first. Nothing else ends it early.
class ThreadPause final : private juce::Thread::Listener
{
public:
    explicit ThreadPause(juce::Thread& thread) : m_thread(thread) { m_thread.addListener(this); }
    ~ThreadPause() override { m_thread.removeListener(this); }
    ThreadPause(const ThreadPause&) = delete;
    ThreadPause& operator=(const ThreadPause&) = delete;

    void WaitUntil(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Listening began before this test, so an exit request cannot slip in between.
        if (m_thread.threadShouldExit())
            return;
        m_woken.wait_until(lock, deadline, [this] { return m_exit; });
    }

private:
    void exitSignalSent() override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_exit = true;
        }
        m_woken.notify_all();
    }

    juce::Thread& m_thread;
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_exit = false;
};

class RealSleeper final : public Sleeper
{
public:
    void Sleep(int milliseconds) override
    {
        if (milliseconds <= 0)
            return;
        const ScopedTightTimer tight;
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        if (auto* thread = juce::Thread::getCurrentThread())
            ThreadPause(*thread).WaitUntil(deadline);
        else
            SleepUntil(deadline);
    }
};
} // namespace

std::shared_ptr<Sleeper> Sleeper::Real()
{
    static const auto real = std::make_shared<RealSleeper>();
    return real;
}
