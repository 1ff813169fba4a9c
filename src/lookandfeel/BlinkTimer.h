#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vellorin
{

// One process-wide 250 ms timer that flips a shared blink phase and repaints the
// components that blink, so that all of them flip together. It runs exactly while it has
// clients; the phase carries on from where it was when the timer last stopped.
class BlinkTimer : public juce::ChangeBroadcaster,
                   public juce::DeletedAtShutdown,
                   public juce::Timer
{
public:
    static BlinkTimer* getInstance();
    // The timer if it exists; never creates one, so code that may run after the shutdown
    // pass (destructors) cannot bring it back.
    static BlinkTimer* getInstanceWithoutCreating() { return _singletonInstance; }

    BlinkTimer();
    ~BlinkTimer() override;

    // Adds c unless it is already a client; the first client starts the timer.
    void addClient(juce::Component* c);
    // Removes c if it is a client; removing the last client stops the timer.
    void removeClient(juce::Component* c);

    bool getBlinkState() const { return m_blinkState; }
    const juce::Array<juce::Component*>& getClients() const { return m_clients; }

    // Flips the phase, repaints every client in order, then tells change listeners
    // synchronously.
    void timerCallback() override;

    static constexpr int kIntervalMs = 250;

private:
    static inline BlinkTimer* _singletonInstance = nullptr;

    juce::Array<juce::Component*> m_clients;
    bool m_blinkState = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BlinkTimer)
};

} // namespace Vellorin
