#pragma once

#include <juce_events/juce_events.h>

// Holds the JUCE message thread for the lifetime of the object so that listener callbacks
// made from another thread run while the message thread is parked.
//
// Acquisition gives up, instead of waiting forever, when the watched thread is asked to exit
// (stopThread) or when the message loop has been told to quit. A process without a message
// manager has no message thread to wait for; then calls may go ahead without a lock. On the
// message thread itself, or on a thread that already holds the lock, nothing is waited for.
class CVavoduMessageThreadLock final : private juce::Thread::Listener
{
public:
    explicit CVavoduMessageThreadLock(juce::Thread* watchedThread);
    ~CVavoduMessageThreadLock() override;

    CVavoduMessageThreadLock(const CVavoduMessageThreadLock&) = delete;
    CVavoduMessageThreadLock& operator=(const CVavoduMessageThreadLock&) = delete;

    // True when listeners may be called now: the message thread is held (or is the caller,
    // or does not exist) and the watched thread has not been asked to exit.
    bool MayCall() const { return m_bMayCall; }

    // True when the calling thread holds the message thread (it is the message thread, or it
    // holds a message-manager lock).
    static bool CallerHoldsMessageThread();

private:
    void exitSignalSent() override;

    juce::MessageManager::Lock m_Lock;
    bool m_bMayCall = false;
};
