/*
 * Checks the lifetime rules of the DAC control. The singleton accessor returns one instance until
 * DestroyInstance, then builds a fresh one. Destroying a control wakes a poller that is parked in
 * its sleep. RemoveListener called on another thread waits for a callback that is still running. A
 * callback may take the message-manager lock, query the control and remove itself. The polling
 * thread is stepped through the fixture's gated sleeper, and waits pump JUCE messages because
 * listener calls hold the message thread.
 */
#include "ControllerFixture.h"

#include "device/CZQDacControlSingleton.h"
#include "helpers/Latch.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <future>

namespace
{
// Sleeps until its thread is woken (as a long real sleep would), and notes that it woke.
class WakeableSleeper final : public Sleeper
{
public:
    // The requested period is ignored and the current juce::Thread waits with no timeout, so only
    // a notify of that thread ends the sleep. Opening m_sleeping first tells the test the poller
    // is parked. Off a juce::Thread the wait is skipped and m_woke is set at once.
    void Sleep(int) override
    {
        m_sleeping.Open();
        if (auto* thread = juce::Thread::getCurrentThread())
            thread->wait(-1);
        m_woke = true;
    }

    Latch m_sleeping;
    // Atomic because it is set on the polling thread and read on the test thread once the control
    // is gone.
    std::atomic<bool> m_woke{false};
};

using ControlLifetime = ControllerFixture;
} // namespace

TEST_F(ControlLifetime, SingletonIsCreatedOnceAndAnewAfterDestroy)
{
    // Clears any instance left over, so the GetInstance below has to build one that picks up the
    // sleeper set next.
    CZQDacControlSingleton::DestroyInstance();

    m_kernel->PlugNew(Dac("ZP33-ONE"));
    CZQDacControlSingleton::SetSleeper(m_sleeper);
    auto* const instance = CZQDacControlSingleton::GetInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(CZQDacControlSingleton::GetInstance(), instance);
    // The injected sleeper paces its poll.
    EXPECT_TRUE(PumpMessagesUntil([this] { return m_sleeper->WaitUntilSleeping(0); }));
    // 44100 is the rate of a DAC made by Dac() without a rate of its own.
    EXPECT_EQ(instance->GetCurrentSampleRate(), 44100u);

    // Release lets the poller leave its gated sleep so the instance can stop. The second
    // DestroyInstance runs with no instance left and must not fail.
    m_sleeper->Release();
    CZQDacControlSingleton::DestroyInstance();
    CZQDacControlSingleton::DestroyInstance();

    // Gated again, as in the fixture's constructor, so the new instance's poller parks at its
    // first sleep.
    m_sleeper->SetGated(true);
    auto* const again = CZQDacControlSingleton::GetInstance();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetCurrentSampleRate(), 44100u);
    EXPECT_EQ(again->GetFirmwareVersion(), sim::DacConfig{}.firmwareVersion);
    m_sleeper->Release();
    CZQDacControlSingleton::DestroyInstance();
    // Clears the injected sleeper so later GetInstance calls do not build an instance with this
    // test's sleeper.
    CZQDacControlSingleton::SetSleeper(nullptr);
}

TEST_F(ControlLifetime, DestructionWakesASleepingPoller)
{
    const auto sleeper = std::make_shared<WakeableSleeper>();
    auto control = std::make_unique<CZQDacControl>(false, sleeper);
    // Once the poller is parked, reset must wake it, and m_woke being true after reset returns
    // shows destruction waited for the thread to leave Sleep.
    ASSERT_TRUE(sleeper->m_sleeping.Wait());
    control.reset();
    EXPECT_TRUE(sleeper->m_woke);
}

TEST_F(ControlLifetime, RemoveOnAnotherThreadWaitsForTheRunningCall)
{
    struct BlockingListener final : CVavoduControlListener
    {
        void OnSampleRateChanged(unsigned long) override
        {
            ++m_calls;
            // m_entered shows the call is running. m_release opens only after the remover has
            // started RemoveListener, so m_done is true at return only if RemoveListener waited.
            m_entered.Open();
            m_release.Wait();
            m_done = true;
        }
        std::atomic<int> m_calls{0};
        Latch m_entered;
        Latch m_release;
        std::atomic<bool> m_done{false};
    } listener;

    const auto dac = m_kernel->PlugNew(Dac("ZP33-BLOCK"));
    StartControl();
    m_control->AddListener(&listener);
    m_kernel->SetSampleRate(dac, 48000);

    Latch removing;
    auto remover = std::async(std::launch::async,
                              [&]
                              {
                                  listener.m_entered.Wait();
                                  removing.Open();
                                  m_control->RemoveListener(&listener);
                                  return listener.m_done.load();
                              });
    auto releaser = std::async(std::launch::async,
                               [&]
                               {
                                   removing.Wait();
                                   listener.m_release.Open();
                               });
    // The round blocks inside the callback until the releaser opens m_release, and the pumping in
    // RunOnePoll and below keeps the message thread serving meanwhile.
    RunOnePoll();
    ASSERT_TRUE(PumpMessagesUntil(
        [&] { return remover.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(remover.get()) << "RemoveListener returned while the call still ran";
    releaser.get();

    m_kernel->SetSampleRate(dac, 96000);
    RunOnePoll();
    // A change after removal must not reach the listener, so the count stays at the single call.
    EXPECT_EQ(listener.m_calls, 1);
}

TEST_F(ControlLifetime, ListenerMayRemoveItselfAndTakeTheMessageLockInItsCallback)
{
    struct SelfRemovingListener final : CVavoduControlListener
    {
        void OnSampleRateChanged(unsigned long) override
        {
            const juce::MessageManagerLock lock(juce::Thread::getCurrentThread());
            m_locked = lock.lockWasGained();
            m_firmware = m_control->GetFirmwareVersion();
            // Removing itself from inside its own call must return without waiting for that call.
            // The later 96000 poll then leaves m_calls at 1.
            m_control->RemoveListener(this);
            ++m_calls;
        }
        CZQDacControl* m_control = nullptr;
        std::atomic<int> m_calls{0};
        std::atomic<bool> m_locked{false};
        std::atomic<int> m_firmware{0};
    } listener;

    const auto dac = m_kernel->PlugNew(Dac("ZP33-SELF"));
    StartControl();
    listener.m_control = m_control.get();
    m_control->AddListener(&listener);
    m_kernel->SetSampleRate(dac, 48000);
    RunOnePoll();
    m_kernel->SetSampleRate(dac, 96000);
    RunOnePoll();
    EXPECT_EQ(listener.m_calls, 1);
    EXPECT_TRUE(listener.m_locked);
    EXPECT_EQ(listener.m_firmware, sim::DacConfig{}.firmwareVersion);
}
