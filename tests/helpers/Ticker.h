#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// Calls a function on the message thread every few milliseconds while the message loop
// runs, modal loops included.
class Ticker final : public juce::Timer
{
public:
    explicit Ticker(std::function<void()> tick);
    ~Ticker() override;
    void timerCallback() override;

private:
    std::function<void()> m_tick;
};
