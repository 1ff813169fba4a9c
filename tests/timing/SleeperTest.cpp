#include "timing/Sleeper.h"
#include "helpers/VirtualSleeper.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace
{
class LoopThread final : public juce::Thread
{
public:
    explicit LoopThread(std::shared_ptr<Sleeper> sleeper)
        : juce::Thread("loop"), m_sleeper(std::move(sleeper))
    {
    }
    ~LoopThread() override { stopThread(10000); }

    void run() override
    {
        while (!threadShouldExit())
        {
            ++m_periods;
            m_sleeper->Sleep(100);
        }
    }

    std::atomic<int> m_periods{0};

private:
    std::shared_ptr<Sleeper> m_sleeper;
};
} // namespace

TEST(Sleeper, RealSleepOnAThreadEndsWhenTheThreadIsStopped)
{
    LoopThread thread(Sleeper::Real());
    thread.startThread();
    // A pause of a minute must not hold up stopThread, whose bound is far shorter.
    struct Long final : juce::Thread
    {
        explicit Long(std::shared_ptr<Sleeper> s) : juce::Thread("long"), m_sleeper(std::move(s)) {}
        void run() override { m_sleeper->Sleep(60000); }
        std::shared_ptr<Sleeper> m_sleeper;
    };
    for (const auto& sleeper : {Sleeper::Real(), Sleeper::Periodic()})
    {
        Long sleeperThread(sleeper);
        sleeperThread.startThread();
        EXPECT_TRUE(sleeperThread.stopThread(5000));
    }
    EXPECT_TRUE(thread.stopThread(5000));
}

namespace
{
using Clock = std::chrono::steady_clock;

// Sleeps each pause for real and records how long each one took, in microseconds.
std::vector<long> TimeRealPauses(const std::vector<int>& pauses,
                                 const std::shared_ptr<Sleeper>& sleeper = Sleeper::Real())
{
    std::vector<long> taken;
    for (const int pause : pauses)
    {
        const auto start = Clock::now();
        sleeper->Sleep(pause);
        taken.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
    }
    return taken;
}

// Repeated, so that the later pauses run after the sleeper has learned how late this machine
// wakes up and aims its last step before the deadline by that much.
std::vector<int> Repeated(const std::vector<int>& pauses, int times)
{
    std::vector<int> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), pauses.begin(), pauses.end());
    return all;
}

const std::vector<int> PauseTable = Repeated({1, 2, 3, 7, 30, 1, 2}, 4);

void ExpectNoneShorter(const std::vector<long>& taken, const char* where)
{
    ASSERT_EQ(taken.size(), PauseTable.size());
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_GE(taken[i], PauseTable[i] * 1000L) << where << ", pause " << i;
}
} // namespace

// The protocol's pauses are minimums: a real pause may end late, never early, on any thread,
// with either real sleeper. It also leaves the thread's timer slack as it found it.
TEST(Sleeper, RealPauseIsNeverShorterThanAsked)
{
    for (const auto& [name, sleeper] :
         {std::pair{"precise", Sleeper::Real()}, std::pair{"periodic", Sleeper::Periodic()}})
    {
        SCOPED_TRACE(name);
        const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        ExpectNoneShorter(TimeRealPauses(PauseTable, sleeper), "plain thread");
        EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), slack);

        struct Timed final : juce::Thread
        {
            explicit Timed(std::shared_ptr<Sleeper> s)
                : juce::Thread("timed"), m_sleeper(std::move(s))
            {
            }
            void run() override { m_taken = TimeRealPauses(PauseTable, m_sleeper); }
            std::shared_ptr<Sleeper> m_sleeper;
            std::vector<long> m_taken;
        } thread(sleeper);
        thread.startThread();
        ASSERT_TRUE(thread.waitForThreadToExit(10000));
        ExpectNoneShorter(thread.m_taken, "juce::Thread");
    }
}

// Only an exit request ends a pause early: a stray notify() of the thread does not.
TEST(Sleeper, RealPauseOnAThreadOutlastsANotify)
{
    struct Notified final : juce::Thread
    {
        Notified() : juce::Thread("notified") {}
        void run() override { m_taken = TimeRealPauses({50}); }
        std::vector<long> m_taken;
    } thread;
    thread.startThread();
    while (thread.isThreadRunning())
    {
        thread.notify();
        std::this_thread::yield();
    }
    ASSERT_EQ(thread.m_taken.size(), 1u);
    EXPECT_GE(thread.m_taken[0], 50 * 1000L);
}

TEST(Sleeper, GatedVirtualSleeperAdvancesOnePeriodPerStep)
{
    auto sleeper = std::make_shared<VirtualSleeper>();
    sleeper->SetGated(true);
    LoopThread thread(sleeper);
    thread.startThread();

    ASSERT_TRUE(sleeper->WaitUntilSleeping());
    EXPECT_EQ(thread.m_periods.load(), 1);
    for (int period = 2; period <= 5; ++period)
    {
        ASSERT_TRUE(sleeper->RunOnePeriod());
        EXPECT_EQ(thread.m_periods.load(), period);
    }
    EXPECT_EQ(sleeper->Pauses(), (std::vector<int>{100, 100, 100, 100, 100}));

    thread.signalThreadShouldExit();
    sleeper->Release();
    EXPECT_TRUE(thread.stopThread(5000));
}
