#include "app/CallbackGate.h"

#include <algorithm>
#include <atomic>

// The cancellation signal of one pass. It fires when the gate closes or when the calling
// thread is asked to exit (stopThread on the polling thread, for instance), and then aborts
// the pass's wait for the message thread.
class CallbackGate::Token final : private juce::Thread::Listener
{
public:
    explicit Token(const juce::MessageManager::Lock& lock)
        : m_lock(lock), m_pCaller(juce::Thread::getCurrentThread())
    {
        if (m_pCaller == nullptr)
            return;
        m_pCaller->addListener(this);
        if (m_pCaller->threadShouldExit())
            fire();
    }

    ~Token() override
    {
        if (m_pCaller != nullptr)
            m_pCaller->removeListener(this);
    }

    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    void fire()
    {
        m_bFired = true;
        m_lock.abort();
    }

    bool fired() const { return m_bFired; }

private:
    void exitSignalSent() override { fire(); }

    const juce::MessageManager::Lock& m_lock;
    juce::Thread* const m_pCaller;
    std::atomic<bool> m_bFired{false};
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
        token->fire();
    m_passesEnded.wait(lock, [this] { return m_iPasses == 0; });
}

bool CallbackGate::isClosed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bClosed;
}

CallbackGate::Pass::Pass(CallbackGate& gate) : m_gate(gate)
{
    auto token = std::make_unique<Token>(m_lock);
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
    m_bLocked = lockMessageThread();

    // The gate can only close while this thread does not hold the message thread, so a gate
    // seen open here stays open until the lock is released.
    const std::lock_guard<std::mutex> lock(m_gate.m_mutex);
    m_bOpen = m_bLocked && !m_gate.m_bClosed;
}

// Each try either gains the lock, is aborted by the token, or fails at once because the loop
// has been told to quit (no message can be posted any more); so this never spins.
bool CallbackGate::Pass::lockMessageThread()
{
    auto* const manager = juce::MessageManager::getInstanceWithoutCreating();
    while (!m_pToken->fired() && manager != nullptr && !manager->hasStopMessageBeenSent())
        if (m_lock.tryEnter())
            return true;
    return false;
}

CallbackGate::Pass::~Pass()
{
    if (m_bLocked)
        m_lock.exit();
    if (m_pToken == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_gate.m_mutex);
        auto& waiting = m_gate.m_waiting;
        waiting.erase(std::find(waiting.begin(), waiting.end(), m_pToken.get()));
        --m_gate.m_iPasses;
        m_gate.m_passesEnded.notify_all();
    }
    // Unregistered above, so close() can no longer fire it.
    m_pToken.reset();
}
