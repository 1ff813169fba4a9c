/*
 * Runs the stored function from a 5 ms JUCE timer until destroyed.
 */
#include "helpers/Ticker.h"

Ticker::Ticker(std::function<void()> tick) : m_tick(std::move(tick))
{
    startTimer(5);
}

Ticker::~Ticker()
{
    stopTimer();
}

void Ticker::timerCallback()
{
    m_tick();
}
