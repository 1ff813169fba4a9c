/*
 * Parks the JUCE message thread for this object's lifetime by polling
 * MessageManager::Lock::tryEnter, while the Thread::Listener hook aborts that attempt as soon as
 * the watched thread is signalled to exit; MayCall then reports whether callbacks may go ahead.
 */
#include "device/CVavoduMessageThreadLock.h"

CVavoduMessageThreadLock::CVavoduMessageThreadLock(juce::Thread* watchedThread)
{
    auto* const manager = juce::MessageManager::getInstanceWithoutCreating();
    const auto exitRequested = [watchedThread]
    { return watchedThread != nullptr && watchedThread->threadShouldExit(); };
    // With no manager, or a caller that already holds the message thread, no lock is taken and
    // only the exit request decides.
    if (manager == nullptr || manager->currentThreadHasLockedMessageManager())
    {
        m_bMayCall = !exitRequested();
        return;
    }

    if (watchedThread != nullptr)
        watchedThread->addListener(this);
    bool held = false;
    // tryEnter may end early on a spurious abort, so the conditions are checked again.
    while (!exitRequested() && !manager->hasStopMessageBeenSent())
    {
        if (m_Lock.tryEnter())
        {
            held = true;
            break;
        }
    }
    if (watchedThread != nullptr)
        watchedThread->removeListener(this);
    // The exit request is read again after the listener is removed, because an exit signal may
    // arrive after tryEnter succeeded.
    m_bMayCall = held && !exitRequested();
}

CVavoduMessageThreadLock::~CVavoduMessageThreadLock()
{
    m_Lock.exit();
}

bool CVavoduMessageThreadLock::CallerHoldsMessageThread()
{
    auto* const manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->currentThreadHasLockedMessageManager();
}

void CVavoduMessageThreadLock::exitSignalSent()
{
    m_Lock.abort();
}
