#include "app/CallbackGate.h"

#include <algorithm>

// The thread that a pass's message-manager lock watches. It never runs; it only carries the
// exit signal, which comes from the gate closing or from the calling thread being asked to
// exit (stopThread on the polling thread, for instance).
class CallbackGate::Token final : public juce::Thread, private juce::Thread::Listener
{
public:
    Token() : juce::Thread("CallbackGate"), m_pCaller(juce::Thread::getCurrentThread())
    {
        if (m_pCaller == nullptr)
            return;
        m_pCaller->addListener(this);
        if (m_pCaller->threadShouldExit())
            signalThreadShouldExit();
    }

    ~Token() override
    {
        if (m_pCaller != nullptr)
            m_pCaller->removeListener(this);
    }

    void run() override {}

private:
    void exitSignalSent() override { signalThreadShouldExit(); }

    juce::Thread* const m_pCaller;
};

CallbackGate::~CallbackGate()
{
    close();
}

void CallbackGate::close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bClosed = true;
    for (auto* token : m_waiting)
        token->signalThreadShouldExit();
    m_passesEnded.wait(lock, [this] { return m_iPasses == 0; });
}

bool CallbackGate::isClosed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bClosed;
}

CallbackGate::Pass::Pass(CallbackGate& gate) : m_gate(gate)
{
    auto token = std::make_unique<Token>();
    {
        const std::lock_guard<std::mutex> lock(m_gate.m_mutex);
        if (m_gate.m_bClosed)
            return;
        m_pToken = std::move(token);
        m_gate.m_waiting.push_back(m_pToken.get());
        ++m_gate.m_iPasses;
    }

    // Without a message manager there is no message thread to wait for, and nothing to show.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    m_lock.emplace(m_pToken.get());

    // The gate can only close while this thread does not hold the message thread, so a gate
    // seen open here stays open until the lock is released.
    const std::lock_guard<std::mutex> lock(m_gate.m_mutex);
    m_bOpen = m_lock->lockWasGained() && !m_gate.m_bClosed;
}

CallbackGate::Pass::~Pass()
{
    m_lock.reset();
    if (m_pToken == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_gate.m_mutex);
        auto& waiting = m_gate.m_waiting;
        waiting.erase(std::find(waiting.begin(), waiting.end(), m_pToken.get()));
        --m_gate.m_iPasses;
        m_gate.m_passesEnded.notify_all();
    }
    // Unregistered above, so close() can no longer signal it.
    m_pToken.reset();
}
