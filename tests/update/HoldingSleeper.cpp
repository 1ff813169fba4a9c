/*
 * Records every pause through a VirtualSleeper and numbers them from 0. When a pause's number is
 * in the hold set, Sleep blocks the calling thread on m_changed until a test thread calls
 * ReleaseHeld or ReleaseAll, or until the thread is asked to exit after
 * ReleaseHeldWhenAskedToExit. All shared state lives under m_mutex, and each change is followed by
 * notify_all so the wait predicate is checked again.
 */
#include "HoldingSleeper.h"

#include <juce_core/juce_core.h>

namespace
{
// Calls back when the thread it watches is asked to exit, for as long as it lives.
class ExitSignalWatch final : private juce::Thread::Listener
{
public:
    // The thread may be null, since getCurrentThread gives nullptr off a juce::Thread (for example
    // on a std::async worker); no listener is added then, and only ReleaseHeld or ReleaseAll can
    // end the hold.
    ExitSignalWatch(juce::Thread* thread, std::function<void()> onSignal)
        : m_pThread(thread), m_onSignal(std::move(onSignal))
    {
        if (m_pThread != nullptr)
            m_pThread->addListener(this);
    }
    ~ExitSignalWatch() override
    {
        if (m_pThread != nullptr)
            m_pThread->removeListener(this);
    }

private:
    void exitSignalSent() override { m_onSignal(); }

    juce::Thread* const m_pThread;
    const std::function<void()> m_onSignal;
};
} // namespace

HoldingSleeper::HoldingSleeper(std::set<std::size_t> holdAt) : m_holdAt(std::move(holdAt))
{
}

void HoldingSleeper::Sleep(int milliseconds)
{
    m_recorder.Sleep(milliseconds);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Every call takes a number, including calls after ReleaseAll, so pause numbers stay the same
    // whatever gets held.
    const std::size_t index = m_next++;
    if (m_releasedAll || m_holdAt.count(index) == 0)
        return;
    m_held = index;
    m_heldThreadAskedToExit = false;
    m_changed.notify_all();
    lock.unlock();

    // Made and removed without m_mutex held: the thread's listener list calls back under a
    // lock of its own, and the call back takes m_mutex.
    const ExitSignalWatch watch(juce::Thread::getCurrentThread(),
                                [this]
                                {
                                    const std::lock_guard<std::mutex> signalled(m_mutex);
                                    m_heldThreadAskedToExit = true;
                                    m_changed.notify_all();
                                });
    lock.lock();
    // An exit request sent before the watch was registered raised no callback, so it is checked
    // here instead.
    if (juce::Thread::currentThreadShouldExit())
        m_heldThreadAskedToExit = true;
    m_changed.wait(
        lock, [this]
        { return m_releasedAll || !m_held || (m_releaseOnExitSignal && m_heldThreadAskedToExit); });
    // Clears the one-shot exit release, so a later hold waits for a fresh
    // ReleaseHeldWhenAskedToExit.
    m_held.reset();
    m_releaseOnExitSignal = false;
    lock.unlock();
}

void HoldingSleeper::ReleaseHeldWhenAskedToExit()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_releaseOnExitSignal = true;
    m_changed.notify_all();
}

std::optional<std::size_t> HoldingSleeper::Held() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

void HoldingSleeper::ReleaseHeld()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The waiting Sleep wakes on the empty m_held through its !m_held predicate term.
    m_held.reset();
    m_changed.notify_all();
}

void HoldingSleeper::ReleaseAll()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_releasedAll = true;
    m_held.reset();
    m_changed.notify_all();
}
