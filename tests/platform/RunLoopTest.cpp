/*
 * Exercises the run-loop layer. A ManualRunLoop becomes the current loop of the thread that built
 * it, and sources attach to one loop at a time. Work signalled on a source from any thread runs
 * only when the owning loop is pumped, on that loop's thread, in order. Further tests cover
 * detaching, invalidation, removal while work runs on another thread, loop destruction, and the
 * time bounds of RunUntil and RunCount. Latch gives the threads bounded handshakes.
 */
#include "helpers/MessagePump.h"
#include "platform/ManualRunLoop.h"
#include "platform/RunLoopSource.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using platform::ManualRunLoop;
using platform::RunLoop;
using platform::RunLoopMode;
using platform::RunLoopSource;

namespace
{
// A one-shot flag that one thread sets and another waits for (bounded).
class Latch
{
public:
    void Set()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_set = true;
        }
        // The flag was written under the mutex before notifying, so a waiter woken here sees it
        // set, and it can take the released mutex at once.
        m_changed.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns false if the timeout passes first; the predicate form also copes with spurious
        // wakeups and with a Set that came before the wait began.
        return m_changed.wait_for(lock, timeout, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};
} // namespace

TEST(RunLoop, ManualLoopIsCurrentOnItsThreadOnly)
{
    ManualRunLoop loop;
    EXPECT_EQ(RunLoop::Current(), &loop);
    RunLoop* other = &loop;
    // A new thread has built no loop, so Current is expected to be null there; other starts
    // non-null so that the check shows it was overwritten.
    std::thread([&other] { other = RunLoop::Current(); }).join();
    EXPECT_EQ(other, nullptr);
    {
        ManualRunLoop nested;
        EXPECT_EQ(RunLoop::Current(), &nested);
    }
    EXPECT_EQ(RunLoop::Current(), &loop);
}

TEST(RunLoop, MessageThreadLoopIsCurrentWithoutManualLoopAndRunsThroughJuce)
{
    ASSERT_TRUE(juce::MessageManager::existsAndIsCurrentThread());
    RunLoop* loop = RunLoop::Current();
    ASSERT_EQ(loop, RunLoop::MessageThread());
    auto source = RunLoopSource::Create();
    ASSERT_TRUE(loop->AddSource(source, RunLoopMode::Default));
    bool ran = false;
    // Signal only queues the work; it runs later, when the JUCE message queue is pumped on this
    // thread.
    std::thread([&] { source->Signal([&ran] { ran = true; }); }).join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(PumpMessagesUntil([&ran] { return ran; }));
    loop->RemoveSource(source, RunLoopMode::Default);
}

TEST(RunLoop, WorkRunsOnlyWhenPumpedInOrderOnTheLoopThread)
{
    ManualRunLoop loop;
    auto source = RunLoopSource::Create();
    ASSERT_TRUE(loop.AddSource(source, RunLoopMode::Common));
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread producer(
        [&]
        {
            for (int i = 0; i < 3; ++i)
                source->Signal(
                    [&order, &threads, i]
                    {
                        order.push_back(i);
                        threads.push_back(std::this_thread::get_id());
                    });
        });
    producer.join();
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(loop.RunUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Every closure ran on the test thread, which pumped the loop, not on the producer thread that
    // signalled it.
    for (const auto& id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(RunLoop, DetachedOrInvalidatedSourceNeverRunsPostedWork)
{
    for (const bool invalidate : {false, true})
    {
        SCOPED_TRACE(invalidate ? "invalidated" : "detached");
        ManualRunLoop loop;
        auto source = RunLoopSource::Create();
        ASSERT_TRUE(loop.AddSource(source, RunLoopMode::Default));
        int runs = 0;
        source->Signal([&runs] { ++runs; });
        // Work is queued on the loop as soon as it is signalled, so this case checks that the item
        // already queued is dropped, not just later signals.
        ASSERT_EQ(loop.PendingCount(), 1u); // already posted to the loop
        if (invalidate)
            source->Invalidate();
        else
            loop.RemoveSource(source, RunLoopMode::Default);
        loop.RunPending();
        EXPECT_EQ(runs, 0);
        source->Signal([&runs] { ++runs; });
        loop.RunPending();
        EXPECT_EQ(runs, 0);
        // A detached source keeps its work for the next attachment; an invalid one cannot
        // be attached again.
        EXPECT_EQ(loop.AddSource(source, RunLoopMode::Default), !invalidate);
        loop.RunPending();
        loop.RunPending();
        EXPECT_EQ(runs, invalidate ? 0 : 2);
    }
}

TEST(RunLoop, SourceAttachesToOneLoopAtATime)
{
    ManualRunLoop first;
    ManualRunLoop second;
    auto source = RunLoopSource::Create();
    EXPECT_TRUE(first.AddSource(source, RunLoopMode::Default));
    EXPECT_TRUE(first.AddSource(source, RunLoopMode::Default));
    // The second loop is refused while the first still holds the source, even though adding it to
    // the first loop again succeeds.
    EXPECT_FALSE(second.AddSource(source, RunLoopMode::Default));
    first.RemoveSource(source, RunLoopMode::Default);
    EXPECT_TRUE(second.AddSource(source, RunLoopMode::Default));
    EXPECT_EQ(source->GetRunLoop(), &second);
}

TEST(RunLoop, WorkMayDetachItsOwnSource)
{
    ManualRunLoop loop;
    auto source = RunLoopSource::Create();
    loop.AddSource(source, RunLoopMode::Default);
    int runs = 0;
    source->Signal(
        [&]
        {
            ++runs;
            // The work removes and invalidates its own source mid-run, and the second queued item
            // is then discarded, so runs stays at 1.
            loop.RemoveSource(source, RunLoopMode::Default);
            source->Invalidate();
        });
    source->Signal([&runs] { ++runs; });
    loop.RunPending();
    loop.RunPending();
    EXPECT_EQ(runs, 1);
}

TEST(RunLoop, RemovingASourceWaitsForItsRunningWorkOnAnotherThread)
{
    std::shared_ptr<RunLoopSource> source = RunLoopSource::Create();
    Latch attached;
    Latch started;
    Latch release;
    std::atomic<bool> finished{false};
    std::atomic<bool> stop{false};
    RunLoop* loopOfThread = nullptr;

    std::thread loopThread(
        [&]
        {
            ManualRunLoop loop;
            loopOfThread = &loop;
            loop.AddSource(source, RunLoopMode::Default);
            attached.Set();
            loop.RunUntil([&] { return stop.load(); });
        });
    ASSERT_TRUE(attached.Wait());
    source->Signal(
        [&]
        {
            started.Set();
            release.Wait();
            finished = true;
        });
    ASSERT_TRUE(started.Wait());
    bool finishedWhenRemoved = false;
    std::thread remover(
        [&]
        {
            // RemoveSource runs on a third thread while the work is blocked in release.Wait; the
            // check expects it to return only after finished was set.
            loopOfThread->RemoveSource(source, RunLoopMode::Default);
            finishedWhenRemoved = finished.load();
        });
    release.Set();
    remover.join();
    EXPECT_TRUE(finishedWhenRemoved);
    stop = true;
    loopOfThread->Post([] {}); // wakes the loop so it sees the stop flag
    loopThread.join();
}

TEST(RunLoop, DestroyedLoopDetachesItsSources)
{
    auto source = RunLoopSource::Create();
    int runs = 0;
    {
        ManualRunLoop loop;
        loop.AddSource(source, RunLoopMode::Default);
        source->Signal([&runs] { ++runs; });
    }
    EXPECT_EQ(source->GetRunLoop(), nullptr);
    // The loop's destructor detached the source, so the work from before is kept, together with
    // this one, and both run on the next loop, giving two runs.
    source->Signal([&runs] { ++runs; }); // must not touch the destroyed loop
    ManualRunLoop next;
    next.AddSource(source, RunLoopMode::Default);
    next.RunPending();
    next.RunPending();
    EXPECT_EQ(runs, 2);
}

TEST(RunLoop, RunUntilGivesUpAfterItsBound)
{
    ManualRunLoop loop;
    EXPECT_FALSE(loop.RunUntil([] { return false; }, std::chrono::milliseconds(20)));
    EXPECT_FALSE(loop.RunCount(1, std::chrono::milliseconds(20)));
    loop.Post([] {});
    EXPECT_TRUE(loop.RunCount(1, std::chrono::milliseconds(20)));
}
