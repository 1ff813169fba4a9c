#include "ControllerFixture.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <thread>

namespace
{
// Paces the poller at about a millisecond so that it keeps polling while the test runs; a
// stop request wakes it.
class FastSleeper final : public Sleeper
{
public:
    void Sleep(int) override
    {
        if (auto* thread = juce::Thread::getCurrentThread())
            thread->wait(1);
    }
};

// What every stress listener reports to: calls after removal are counted as violations.
struct StressBoard
{
    static constexpr int kSlots = 4096;
    static constexpr int kLastSlot = kSlots - 1; // kept for the check after the churn
    std::atomic<bool> removed[kSlots] = {};
    std::atomic<int> violations{0};
    std::atomic<int> calls{0};
};

// Behaves like a panel: takes the message-manager lock for its callback and asks the DAC
// control again from inside it.
class StressListener final : public CVavoduControlListener
{
public:
    StressListener(StressBoard& board, int slot, CZQDacControl& control)
        : m_board(board), m_slot(slot), m_control(control)
    {
    }

    void OnSampleRateChanged(unsigned long) override { Called(); }
    void OnDriverVersionChanged() override { Called(); }
    void OnStreamingStateChanged(eVavoduStreamingState) override
    {
        Called();
        const juce::MessageManagerLock lock(juce::Thread::getCurrentThread());
        if (!lock.lockWasGained())
            return;
        m_lastState = m_control.GetStreamingState();
        m_lastFirmware = m_control.GetFirmwareVersion();
    }

private:
    void Called()
    {
        if (m_board.removed[m_slot])
            ++m_board.violations;
        ++m_board.calls;
    }

    StressBoard& m_board;
    const int m_slot;
    CZQDacControl& m_control;
    int m_lastState = 0;
    int m_lastFirmware = 0;
};

using ControlStress = ControllerFixture;
} // namespace

TEST_F(ControlStress, PollerSurvivesPlugUnplugAndListenerChurn)
{
    std::vector<sim::DacId> dacs;
    for (const char* serial : {"ZP33-S1", "ZP33-S2", "ZP33-S3"})
        dacs.push_back(m_kernel->AddDac(Dac(serial)));
    m_kernel->Plug(dacs[0]);

    auto control = std::make_unique<CZQDacControl>(false, std::make_shared<FastSleeper>());
    StressBoard board;
    std::atomic<bool> stop{false};
    std::atomic<int> nextSlot{0};

    // Listeners come and go on their own thread; each is deleted as soon as it is removed.
    const auto churn = [&]
    {
        while (!stop)
        {
            const int slot = nextSlot++;
            if (slot >= StressBoard::kLastSlot)
                return;
            auto first = std::make_unique<StressListener>(board, slot, *control);
            control->AddListener(first.get());
            control->AddListener(first.get());
            std::this_thread::yield();
            control->RemoveListener(first.get());
            board.removed[slot] = true;
        }
    };
    std::thread churnA(churn);
    std::thread churnB(churn);
    // The update worker's commands run meanwhile.
    std::thread commands(
        [&]
        {
            while (!stop)
            {
                control->SendUpdateCommand(126);
                control->GetSignalType();
            }
        });

    // The message thread: DACs in and out in quick succession, its own listener churn, and
    // the message queue kept running for the callbacks.
    std::unique_ptr<StressListener> own;
    int ownSlot = -1;
    for (int round = 0; round < 400; ++round)
    {
        const auto dac = dacs[static_cast<std::size_t>(round) % dacs.size()];
        if (round % 2 == 0)
            m_kernel->Plug(dac);
        else
            m_kernel->Unplug(dac);
        m_kernel->SetSampleRate(dacs[0], round % 3 == 0 ? 48000 : 96000);
        m_loop.RunPending();
        if (own != nullptr)
        {
            control->RemoveListener(own.get());
            board.removed[ownSlot] = true;
            own.reset();
        }
        else if ((ownSlot = nextSlot++) < StressBoard::kLastSlot)
        {
            own = std::make_unique<StressListener>(board, ownSlot, *control);
            control->AddListener(own.get());
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }

    stop = true;
    // Joining may need the message thread (a callback may be waiting for it).
    std::atomic<int> joined{0};
    std::thread joiner(
        [&]
        {
            churnA.join();
            churnB.join();
            commands.join();
            ++joined;
        });
    ASSERT_TRUE(PumpMessagesUntil([&] { return joined == 1; }));
    joiner.join();

    // The poller survived the churn: with a listener in place, a change still reaches it. (How
    // many calls came during the churn depends on how the threads were scheduled.)
    StressListener last(board, StressBoard::kLastSlot, *control);
    control->AddListener(&last);
    const int callsBefore = board.calls;
    for (const auto dac : dacs)
    {
        m_kernel->Plug(dac);
        m_kernel->SetSampleRate(dac, 88200);
    }
    EXPECT_TRUE(PumpMessagesUntil([&] { return board.calls > callsBefore; }));
    control->RemoveListener(&last);

    // Destroyed while it still polls and still has a listener.
    control.reset();
    own.reset();

    EXPECT_EQ(board.violations, 0);
}
