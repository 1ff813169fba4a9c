/*
 * Runs the JUCE message loop in short slices, so the condition is checked every few milliseconds
 * and a hang ends at the deadline.
 */
#include "helpers/MessagePump.h"

#include <juce_events/juce_events.h>

bool PumpMessagesUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline =
        juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    return true;
}

void PumpMessages(int slices)
{
    for (int i = 0; i < slices; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}
