#pragma once

#include "device/CVavoduMessageThreadLock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// A list of non-owned listeners that one thread walks while others change it: the one list
// type of the controller, the DAC control and the update engine.
//
// The guarantee: once Remove(listener) has returned, that listener is not called again, and
// no call of it is still running on another thread (Remove waits for calls in flight). A
// Remove made from inside a call, on the calling thread itself, does not wait for that call
// (nor deadlock): it returns at once and the walk calls the removed entry no more.
//
// Order and duplicates: entries are kept in registration order, duplicates are allowed and
// each is called; Remove takes out every entry equal to the pointer. Null entries are kept
// and skipped when calling.
//
// Guard (why it cannot deadlock with listeners that wait for the message thread):
//  - CallEach holds the message thread (CVavoduMessageThreadLock) for the whole walk when it
//    runs off the message thread. A listener that takes juce::MessageManagerLock inside its
//    callback therefore gets it at once, and while any callback runs the message thread is
//    parked, so the message thread can never be inside Remove at the same time.
//  - Each call is recorded as in flight (listener, calling thread) under the list's mutex;
//    the mutex itself is never held while a listener runs or while the message thread is
//    waited for.
//  - Remove erases the entries and then waits until no call of that listener is in flight on
//    another thread. When Remove returns, the listener will not be called again and no call
//    of it is still running (except one further up the remover's own stack: a listener may
//    remove itself or others from inside a callback). On the message thread this wait is
//    always empty at once (see above), so removing there never blocks.
//  - When the walk cannot hold the message thread because the watched thread is asked to
//    exit or the message loop has quit, the round is skipped: nothing is called.
// The one rule for callers of Remove on other threads: do not hold a lock that a running
// callback of the listener being removed may need.
template <typename Listener> class CVavoduListenerList
{
public:
    void Add(Listener* listener)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_vEntries.push_back(listener);
    }

    void Remove(Listener* listener)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (auto i = m_vEntries.size(); i > 0; --i)
        {
            if (m_vEntries[i - 1] != listener)
                continue;
            m_vEntries.erase(m_vEntries.begin() + static_cast<std::ptrdiff_t>(i - 1));
            // A walk past the erased entry moves back with the entries behind it.
            for (std::size_t* next : m_vWalks)
                if (*next >= i)
                    --*next;
        }
        const auto self = std::this_thread::get_id();
        m_callEnded.wait(lock,
                         [this, listener, self]
                         {
                             return std::none_of(m_vInFlight.begin(), m_vInFlight.end(),
                                                 [&](const InFlight& call) {
                                                     return call.m_pListener == listener &&
                                                            call.m_Thread != self;
                                                 });
                         });
    }

    bool IsEmpty() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_vEntries.empty();
    }

    std::size_t Size() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_vEntries.size();
    }

    // Calls call(listener) for each entry from the first, reading the count again after each
    // call, skipping null entries. Entries added during the walk are called in it too;
    // removing entries during the walk does not make it skip the ones behind them. watchedThread is
    // the thread whose exit request ends a wait for the message thread (may be null).
    template <typename Call> void CallEach(juce::Thread* watchedThread, Call&& call)
    {
        if (IsEmpty())
            return;
        const CVavoduMessageThreadLock messageThread(watchedThread);
        if (!messageThread.MayCall())
            return;
        // Listeners of this walk may touch components: the message thread is held, unless
        // the process has no message manager at all.
        jassert(juce::MessageManager::getInstanceWithoutCreating() == nullptr ||
                CVavoduMessageThreadLock::CallerHoldsMessageThread());
        CallEachWithoutMessageThread(std::forward<Call>(call));
    }

    // The same walk without holding the message thread, for listeners that never touch the
    // user interface. Removal then waits for a running call on another thread also when it
    // is made on the message thread: the remover must first make sure that such a call
    // cannot wait for the message thread (e.g. ask the watched thread to exit).
    template <typename Call> void CallEachWithoutMessageThread(Call&& call)
    {
        std::size_t next = 0;
        const Walk walk{*this, next};
        for (;;)
        {
            Listener* listener = nullptr;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (next >= m_vEntries.size())
                    break;
                listener = m_vEntries[next++];
                if (listener == nullptr)
                    continue;
                m_vInFlight.push_back({listener, std::this_thread::get_id()});
            }
            const CallEnd end{*this, listener};
            call(*listener);
        }
    }

private:
    struct InFlight
    {
        Listener* m_pListener;
        std::thread::id m_Thread;
    };

    // Registers a walk's next index for the walk's lifetime, so Remove can keep it in step.
    struct Walk
    {
        Walk(CVavoduListenerList& list, std::size_t& next) : m_List(list), m_pNext(&next)
        {
            const std::lock_guard<std::mutex> lock(m_List.m_mutex);
            m_List.m_vWalks.push_back(m_pNext);
        }

        ~Walk()
        {
            const std::lock_guard<std::mutex> lock(m_List.m_mutex);
            auto& walks = m_List.m_vWalks;
            walks.erase(std::find(walks.begin(), walks.end(), m_pNext));
        }

        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

        CVavoduListenerList& m_List;
        std::size_t* const m_pNext;
    };

    // Ends the in-flight record of one call, also when the listener throws.
    struct CallEnd
    {
        CVavoduListenerList& m_List;
        Listener* m_pListener;

        ~CallEnd()
        {
            const std::lock_guard<std::mutex> lock(m_List.m_mutex);
            auto& calls = m_List.m_vInFlight;
            const auto self = std::this_thread::get_id();
            const auto found =
                std::find_if(calls.begin(), calls.end(),
                             [&](const InFlight& c)
                             { return c.m_pListener == m_pListener && c.m_Thread == self; });
            if (found != calls.end())
                calls.erase(found);
            m_List.m_callEnded.notify_all();
        }
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_callEnded;
    std::vector<Listener*> m_vEntries;
    std::vector<InFlight> m_vInFlight;
    std::vector<std::size_t*> m_vWalks;
};
