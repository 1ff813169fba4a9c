// The real updater from the keyboard, out of process on a display of the test's own, with keys
// sent as a user types them (xdotool) to the updater's own windows.
#include "AppProcessFixture.h"
#include "app/Application.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

class AppKeyboard : public AppProcessFixture
{
};

// Nothing has the focus when the window opens (no ring; a stray Return presses nothing); Tab
// and Shift+Tab bring the focus, and the ring, to the Update button; a click anywhere in the
// window takes both away. Return and space press the focused button; the message box closes
// with Escape and with Return. Ctrl+Q then quits: exit status 0, no window left.
TEST_F(AppKeyboard, FocusRingButtonKeysMessageBoxesAndQuit)
{
    StartUpdater();
    const auto before = WaitForButtonFrame();
    ASSERT_TRUE(before.isValid());
    SaveShot(before, "keyboard-before-any-key");
    EXPECT_EQ(RingPixels(before), 0);
    EXPECT_EQ(EdgePixels(before, ButtonColour), ButtonEdgeLength);

    // A stray Return before any Tab presses nothing. Keys are handled in order, so once the
    // Tab after it has shown the ring, the Return has been handled too.
    PressKeys(Application::Name, {"Return", "Tab"});
    const auto focused = WaitForRing(true);
    ASSERT_TRUE(focused.isValid()) << "no focus ring after Tab";
    SaveShot(focused, "keyboard-after-tab");
    EXPECT_TRUE(UpdateLine().startsWith("none")) << UpdateLine();
    EXPECT_FALSE(WindowId("System Update").has_value());
    // The ring lies on the button's own edge: inside it and around it nothing has changed.
    EXPECT_TRUE(SameAroundAndInsideButton(before, focused));

    // Tab again: the Update button is the window's only control, so it keeps the focus; the
    // hidden System panel's choosers and the status line never take it.
    PressKeys(Application::Name, {"Tab", "shift+Tab"});
    EXPECT_TRUE(WaitForRing(true).isValid());

    // A click on the panel, away from the button, takes the focus and the ring away.
    const auto panel = UpdateButtonCentre() - juce::Point<int>(150, 0);
    ASSERT_TRUE(RunCommand(
        {"xdotool", "mousemove", juce::String(panel.x), juce::String(panel.y), "click", "1"}));
    EXPECT_TRUE(WaitForRing(false).isValid()) << "the ring stayed after a click";

    // Shift+Tab with nothing focused brings the focus to the last control.
    PressKeys(Application::Name, {"shift+Tab"});
    EXPECT_TRUE(WaitForRing(true).isValid());

    // While audio plays, Update answers with a box; space presses the button, Escape closes
    // the box, Return presses the button again and Return closes the box.
    ASSERT_TRUE(Simulator({"state", "running"}));
    PressKeys(Application::Name, {"space"});
    ASSERT_TRUE(WaitFor([this] { return WindowId("System Update").has_value(); }))
        << "space did not press Update";
    PressKeys("System Update", {"Escape"});
    EXPECT_TRUE(WaitFor([this] { return !WindowId("System Update").has_value(); }))
        << "Escape did not close the box";
    PressKeys(Application::Name, {"Tab", "Return"});
    ASSERT_TRUE(WaitFor([this] { return WindowId("System Update").has_value(); }))
        << "Return did not press Update";
    PressKeys("System Update", {"Return"});
    EXPECT_TRUE(WaitFor([this] { return !WindowId("System Update").has_value(); }))
        << "Return did not close the box";
    EXPECT_TRUE(UpdateLine().startsWith("none")) << UpdateLine();

    PressCtrlQ(Application::Name);
    const auto status = m_app->WaitForExit(20000);
    ReleaseCtrl();
    ASSERT_TRUE(status.has_value()) << "still running after Ctrl+Q";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(AnyWindowShown());
    EXPECT_FALSE(UpdaterErrors().contains("JUCE Assertion failure")) << UpdaterErrors();
}
