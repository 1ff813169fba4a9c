#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <memory>

// Windows on a shared display come and go under a client's feet: another program's window
// can vanish between JUCE asking for it and asking about it. The updater lives with the
// X error that follows (JUCE ignores it in an application); a test process must too, or a
// window closed by a test running beside it ends this one.
TEST(XErrorTest, AWindowThatVanishedUnderJuceEndsNothing)
{
    juce::Component front;
    juce::Component behind;
    for (auto* component : {&front, &behind})
    {
        component->setBounds(10, 10, 60, 40);
        component->addToDesktop(0);
    }
    auto* frontPeer = front.getPeer();
    auto* behindPeer = behind.getPeer();
    ASSERT_NE(frontPeer, nullptr);
    ASSERT_NE(behindPeer, nullptr);

    // Another client destroys the second window, as a neighbour's program does with its own.
    const std::unique_ptr<Display, int (*)(Display*)> other(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other.get(), reinterpret_cast<Window>(behindPeer->getNativeHandle()));
    XSync(other.get(), False);

    // JUCE walks the vanished window's tree: the server answers with BadWindow.
    frontPeer->toBehind(behindPeer);
    SUCCEED() << "the process lived through the X error";
}
