#include "timing/Sleeper.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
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

// A pause on a juce::Thread: waits to a deadline, or until the thread is asked to exit
// (stopThread asks), whichever comes first. Nothing else ends it early.
class ThreadPause final : private juce::Thread::Listener
{
public:
    explicit ThreadPause(juce::Thread& thread) : m_thread(thread) { m_thread.addListener(this); }
    ~ThreadPause() override { m_thread.removeListener(this); }
    ThreadPause(const ThreadPause&) = delete;
    ThreadPause& operator=(const ThreadPause&) = delete;

    // False when the thread was asked to exit.
    bool WaitUntil(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Listening began before this test, so an exit request cannot slip in between.
        if (m_thread.threadShouldExit())
            return false;
        return !m_woken.wait_until(lock, deadline, [this] { return m_exit; });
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

// How late a short sleep wakes up on this machine: a low quantile of the recent samples, so
// that a step aimed that much before a deadline seldom ends before it.
class WakeLatency
{
public:
    void Add(Clock::duration late)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_samples[m_next] = std::clamp(late, Clock::duration::zero(), kCeiling);
        m_next = (m_next + 1) % m_samples.size();
        m_count = std::min(m_count + 1, m_samples.size());
    }

    Clock::duration Estimate() const
    {
        std::array<Clock::duration, kSamples> recent{};
        std::size_t count = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_count < kWarmUp)
                return Clock::duration::zero();
            count = m_count;
            std::copy_n(m_samples.begin(), count, recent.begin());
        }
        const auto low = recent.begin() + static_cast<std::ptrdiff_t>(count / 10);
        std::nth_element(recent.begin(), low, recent.begin() + static_cast<std::ptrdiff_t>(count));
        return *low;
    }

private:
    // Beyond this a sample says more about a busy machine than about waking up.
    static constexpr Clock::duration kCeiling = std::chrono::microseconds(200);
    static constexpr std::size_t kSamples = 32;
    static constexpr std::size_t kWarmUp = 8;

    mutable std::mutex m_mutex;
    std::array<Clock::duration, kSamples> m_samples{};
    std::size_t m_next = 0;
    std::size_t m_count = 0;
};

// A sleep of milliseconds lets the core go idle (on a virtual machine the host may take the
// core away), and waking it costs 100-200 us; a sleep of a few hundred microseconds wakes
// within tens. So a precise pause sleeps in blocking steps: to shortly before its deadline,
// then to the deadline less the learned latency of such a short step, then, if that still
// woke early, to the deadline itself. A periodic pause wakes once, with the thread's usual
// timer slack: fewer wake-ups for work whose period need not be exact. Nothing spins, and no
// pause ends before its deadline.
class RealSleeper final : public Sleeper
{
public:
    explicit RealSleeper(bool precise) : m_precise(precise) {}

    void Sleep(int milliseconds) override
    {
        if (milliseconds <= 0)
            return;
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        if (auto* thread = juce::Thread::getCurrentThread())
        {
            ThreadPause pause(*thread);
            Pause(deadline, [&pause](Clock::time_point until) { return pause.WaitUntil(until); });
        }
        else
        {
            Pause(deadline,
                  [](Clock::time_point until)
                  {
                      SleepUntil(until);
                      return true;
                  });
        }
    }

private:
    static constexpr Clock::duration kFinalStep = std::chrono::microseconds(400);

    // wait(until) blocks until then and returns false when the pause must end at once.
    template <class Wait> void Pause(Clock::time_point deadline, Wait wait)
    {
        if (!m_precise)
        {
            WaitOut(deadline, wait);
            return;
        }
        const ScopedTightTimer tight;
        if (Clock::now() < deadline - kFinalStep && !wait(deadline - kFinalStep))
            return;
        const auto aim = deadline - m_latency.Estimate();
        if (Clock::now() < aim)
        {
            if (!wait(aim))
                return;
            m_latency.Add(Clock::now() - aim);
        }
        WaitOut(deadline, wait);
    }

    // Waits again after a wake-up that came early, until the deadline or an exit request.
    template <class Wait> static void WaitOut(Clock::time_point deadline, Wait& wait)
    {
        while (Clock::now() < deadline)
            if (!wait(deadline))
                return;
    }

    const bool m_precise;
    WakeLatency m_latency;
};
} // namespace

std::shared_ptr<Sleeper> Sleeper::Real()
{
    static const auto real = std::make_shared<RealSleeper>(true);
    return real;
}

std::shared_ptr<Sleeper> Sleeper::Periodic()
{
    static const auto periodic = std::make_shared<RealSleeper>(false);
    return periodic;
}
