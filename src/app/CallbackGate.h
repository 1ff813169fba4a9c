#pragma once

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The way into a component for callbacks that arrive on worker threads (the polling thread,
// the update thread) and must hold the message-manager lock while they touch widgets.
//
// A callback opens a Pass for its whole body. The pass waits for the message thread with a
// juce::MessageManagerLock whose watched thread is a cancellation token of its own, and that
// token fires when the calling thread is asked to exit or when the component closes the
// gate. So a callback never waits for a message thread that is busy destroying the component
// or that has left its loop, and close() returns only when no callback is inside any more.
class CallbackGate
{
    // The cancellation token of one pass (defined in the source file).
    class Token;

public:
    CallbackGate() = default;
    ~CallbackGate();

    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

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
        CallbackGate& m_gate;
        std::unique_ptr<Token> m_pToken;
        std::optional<juce::MessageManagerLock> m_lock;
        bool m_bOpen = false;
    };

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_passesEnded;
    std::vector<Token*> m_waiting;
    int m_iPasses = 0;
    bool m_bClosed = false;
};
