#pragma once

#include <juce_events/juce_events.h>

// Hands the application the X events that wait in Xlib's own queue. The message loop wakes
// when the display connection has bytes to read; a round trip to the server made elsewhere (a
// focus check on a timer, a pointer query) reads whatever events arrived meanwhile into
// Xlib's queue, and the connection is then quiet. A key typed at that moment would wait for
// the next event from the server (a mouse move, a key let go): Ctrl+Q held down, or Escape
// to a message box, would do nothing. A look at the queue now and then lets them through.
class XEventQueueWatch final : private juce::Timer
{
public:
    XEventQueueWatch();

    XEventQueueWatch(const XEventQueueWatch&) = delete;
    XEventQueueWatch& operator=(const XEventQueueWatch&) = delete;

private:
    // How often the queue is looked at: short beside a person's reaction, long beside the
    // cost of a look (one counter read under the display lock).
    static constexpr int IntervalMs = 100;

    void timerCallback() override;
};
