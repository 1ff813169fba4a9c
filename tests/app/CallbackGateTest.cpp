#include "app/CallbackGate.h"

#include "helpers/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace
{
// A juce::Thread that runs one function, like the polling and update threads that call the
// panels.
class Worker final : public juce::Thread
{
public:
    explicit Worker(std::function<void()> body)
        : juce::Thread("gate worker"), m_body(std::move(body))
    {
    }
    ~Worker() override { stopThread(10000); }
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

struct Outcome
{
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> open{false};
    std::atomic<bool> bodyRanOnParkedMessageThread{false};
};

void passThrough(CallbackGate& gate, Outcome& outcome)
{
    outcome.started = true;
    const CallbackGate::Pass pass(gate);
    outcome.open = pass.isOpen();
    if (pass.isOpen())
        outcome.bodyRanOnParkedMessageThread =
            juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
    outcome.finished = true;
}
} // namespace

TEST(CallbackGate, WorkerGetsInOnlyWhileTheMessageThreadIsParked)
{
    CallbackGate gate;
    Outcome outcome;
    Worker worker([&] { passThrough(gate, outcome); });
    worker.startThread();

    ASSERT_TRUE(PumpMessagesUntil([&] { return outcome.finished.load(); }));
    EXPECT_TRUE(outcome.open);
    EXPECT_TRUE(outcome.bodyRanOnParkedMessageThread);
}

TEST(CallbackGate, MessageThreadPassesAtOnce)
{
    CallbackGate gate;
    const CallbackGate::Pass pass(gate);
    EXPECT_TRUE(pass.isOpen());
}

// The message thread never pumps here: a callback waiting for it must give up when the
// component closes, and close() must not wait for a callback that waits for it.
TEST(CallbackGate, CloseReleasesWaitingCallbacksWithoutPumping)
{
    for (int round = 0; round < 50; ++round)
    {
        auto gate = std::make_unique<CallbackGate>();
        Outcome first, second;
        Worker a([&] { passThrough(*gate, first); });
        Worker b([&] { passThrough(*gate, second); });
        a.startThread();
        b.startThread();
        while (!first.started || !second.started)
            juce::Thread::yield();

        gate->close();

        ASSERT_TRUE(a.waitForThreadToExit(10000));
        ASSERT_TRUE(b.waitForThreadToExit(10000));
        EXPECT_FALSE(first.open);
        EXPECT_FALSE(second.open);
        gate.reset();
    }
}

TEST(CallbackGate, ClosedGateRefusesAtOnceOnEveryThread)
{
    CallbackGate gate;
    gate.close();
    EXPECT_TRUE(gate.isClosed());
    {
        const CallbackGate::Pass pass(gate);
        EXPECT_FALSE(pass.isOpen());
    }
    Outcome outcome;
    Worker worker([&] { passThrough(gate, outcome); });
    worker.startThread();
    ASSERT_TRUE(worker.waitForThreadToExit(10000));
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.open);
}

// Shutdown: the polling thread is asked to exit while its callback waits for a message
// thread that has stopped pumping.
TEST(CallbackGate, WaitingCallbackGivesUpWhenItsThreadIsAskedToExit)
{
    CallbackGate gate;
    Outcome outcome;
    Worker worker([&] { passThrough(gate, outcome); });
    worker.startThread();
    while (!outcome.started)
        juce::Thread::yield();

    worker.signalThreadShouldExit();

    ASSERT_TRUE(worker.waitForThreadToExit(10000));
    EXPECT_FALSE(outcome.open);
    EXPECT_FALSE(gate.isClosed());
}
