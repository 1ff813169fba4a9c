#include "app/XEventQueueWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

XEventQueueWatch::XEventQueueWatch()
{
    startTimer(IntervalMs);
}

void XEventQueueWatch::timerCallback()
{
#if JUCE_LINUX || JUCE_BSD
    auto* const windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* const display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    auto& x11 = *juce::X11Symbols::getInstance();
    int waiting = 0;
    int connection = -1;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        // QueuedAlready: counts without reading from the connection or flushing.
        waiting = x11.xEventsQueued(display, QueuedAlready);
        connection = x11.xConnectionNumber(display);
    }
    // The loop's own reader for the connection handles them, in order, as if it had woken.
    if (waiting > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
#endif
}
