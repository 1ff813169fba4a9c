/*
 * Checks the Sleeper abstraction: a real sleep ends as soon as its thread is told to stop. A gated
 * VirtualSleeper lets a test step a sleeping loop one period at a time while recording every
 * pause. LoopThread counts a period, then sleeps 100 ms, until it is told to exit.
 */
#include "platform/Sleeper.h"
#include "support/VirtualSleeper.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>

namespace
{
class LoopThread final : public juce::Thread
{
public:
    explicit LoopThread(std::shared_ptr<Sleeper> sleeper)
        : juce::Thread("loop"), m_sleeper(std::move(sleeper))
    {
    }
    // Stopping in the destructor keeps a failed test from leaving the thread running past the
    // object.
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
        Long() : juce::Thread("long") {}
        void run() override { Sleeper::Real()->Sleep(60000); }
    } sleeperThread;
    sleeperThread.startThread();
    EXPECT_TRUE(sleeperThread.stopThread(5000));
    EXPECT_TRUE(thread.stopThread(5000));
}

TEST(Sleeper, GatedVirtualSleeperAdvancesOnePeriodPerStep)
{
    auto sleeper = std::make_shared<VirtualSleeper>();
    sleeper->SetGated(true);
    LoopThread thread(sleeper);
    thread.startThread();

    // The first period is counted before the first Sleep blocks, hence 1; each RunOnePeriod then
    // lets one more sleep finish and one more period start.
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
