#pragma once

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// The way into a component for callbacks that arrive on worker threads (the polling thread,
// the update thread) and must hold the message-manager lock while they touch widgets.
//
// A callback opens a Pass for its whole body. The pass waits for the message thread with the
// message-manager lock and gives up when its cancellation token fires (the calling thread is
// asked to exit, or the component closes the gate) or when the message loop has been told to
// quit, after which it grants nothing more. So a callback never waits for a message thread
// that is busy destroying the component or that has left its loop, never spins on a loop
// that has ended, and close() returns only when no callback is inside any more.
class CallbackGate
{
    // The cancellation token of one pass (defined in the source file).
    class Token;

public:
    CallbackGate() = default;
    ~CallbackGate();

    // Message thread, first thing in the owner's destructor: refuses every later callback,
    // makes callbacks that wait for the lock give up and waits until every pass has ended.
    void close();

    bool isClosed() const;

    class Pass
    {
    public:
        explicit Pass(CallbackGate& gate);
        ~Pass();

        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        // True when the message-manager lock is held and the gate was open when it was
        // gained: only then may the callback touch the component.
        bool isOpen() const { return m_bOpen; }

    private:
        bool lockMessageThread();

        CallbackGate& m_gate;
        juce::MessageManager::Lock m_lock;
        std::unique_ptr<Token> m_pToken;
        bool m_bLocked = false;
        bool m_bOpen = false;
    };

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_passesEnded;
    std::vector<Token*> m_waiting;
    int m_iPasses = 0;
    bool m_bClosed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CallbackGate)
};
