// Events that Xlib has already read from the display connection wait in its own queue, where
// the message loop, which sleeps until the connection has something to read, never looks.
#include "helpers/MessagePump.h"

#include "app/XEventQueueWatch.h"

#include <gtest/gtest.h>
// With the X headers (built apart from the shared header and batches): JUCE's display.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// The X event type KeyPress, whose macro JUCE's headers take away for juce::KeyPress.
constexpr int XKeyPressEvent = 2;

class KeyRecorder : public juce::Component
{
public:
    bool keyPressed(const juce::KeyPress& key) override
    {
        keys.add(key);
        return true;
    }

    juce::Array<juce::KeyPress> keys;
};
} // namespace

// A key reaches the window while nothing else happens on the display: the state after a
// round trip to the server made from a timer or a message (the window's focus checks, a
// pointer query) read it into Xlib's queue, as happens when a key is typed just then.
TEST(XEventQueueWatchTest, AKeyAlreadyReadFromTheConnectionReachesTheWindow)
{
    KeyRecorder window;
    window.setBounds(20, 20, 120, 80);
    window.addToDesktop(0);
    window.setVisible(true);
    auto* const peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    const XEventQueueWatch watch;

    auto* const windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ASSERT_NE(windowSystem, nullptr);
    auto* const display = windowSystem->getDisplay();
    ASSERT_NE(display, nullptr);
    // The window's first paint and its map are handled and the connection is quiet.
    PumpMessages(20);

    const auto handle = reinterpret_cast<Window>(peer->getNativeHandle());
    XEvent event{};
    event.xkey.type = XKeyPressEvent;
    event.xkey.display = display;
    event.xkey.window = handle;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, XK_Escape);
    int queued = 0;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        XSendEvent(display, handle, False, KeyPressMask, &event);
        // The reply to this round trip comes after the key: Xlib reads both, and the
        // connection has nothing left to read.
        XSync(display, False);
        queued = XEventsQueued(display, QueuedAlready);
    }
    ASSERT_GT(queued, 0) << "the key is not waiting in Xlib's queue";

    EXPECT_TRUE(PumpMessagesUntil([&] { return !window.keys.isEmpty(); }, 10000))
        << "the key stayed in Xlib's queue";
    if (!window.keys.isEmpty())
    {
        EXPECT_TRUE(window.keys.getFirst().isKeyCode(juce::KeyPress::escapeKey));
    }
}
