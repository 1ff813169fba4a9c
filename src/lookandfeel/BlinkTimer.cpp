/*
 * Keeps one lazily created blink timer that runs only while components are registered. Each tick
 * toggles the shared phase, repaints every registered component and then notifies change
 * listeners.
 */
#include "lookandfeel/BlinkTimer.h"

namespace Vellorin
{

BlinkTimer* BlinkTimer::getInstance()
{
    if (_singletonInstance == nullptr)
        _singletonInstance = new BlinkTimer(); // owned by the shutdown pass
    return _singletonInstance;
}

BlinkTimer::BlinkTimer() = default;

BlinkTimer::~BlinkTimer()
{
    stopTimer();
    // The pointer is cleared only if it still names this object, so getInstanceWithoutCreating
    // never hands out a deleted timer.
    if (_singletonInstance == this)
        _singletonInstance = nullptr;
}

void BlinkTimer::addClient(juce::Component* c)
{
    if (m_clients.contains(c))
        return;
    if (m_clients.isEmpty())
        startTimer(kIntervalMs);
    m_clients.add(c);
}

void BlinkTimer::removeClient(juce::Component* c)
{
    if (!m_clients.contains(c))
        return;
    m_clients.removeAllInstancesOf(c);
    if (m_clients.isEmpty())
        stopTimer();
}

void BlinkTimer::timerCallback()
{
    m_blinkState = !m_blinkState;
    for (auto* client : m_clients)
        client->repaint();
    sendSynchronousChangeMessage();
}

} // namespace Vellorin
