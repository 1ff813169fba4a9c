// Whole firmware updates of the real updater driven from the keyboard, out of process on a
// display of the test's own. Each runs the update's real pacing (about 34 s).
#include "AppProcessFixture.h"
#include "app/Application.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace
{
const juce::String ProgressTitle = "System Update";
const juce::String FinishedTitle = "System Update Finished";
} // namespace

class AppKeyboardUpdate : public AppProcessFixture
{
protected:
    // After Ctrl+Q: the updater ends within the bound, with status 0 and nothing left shown.
    void ExpectQuitWithZero(int timeoutMs)
    {
        const auto status = m_app->WaitForExit(timeoutMs);
        ReleaseCtrl();
        ASSERT_TRUE(status.has_value()) << "still running; update " << UpdateLine();
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_FALSE(AnyWindowShown());
        EXPECT_FALSE(UpdaterErrors().contains("JUCE Assertion failure")) << UpdaterErrors();
    }
};

// Tab, then Return: the update runs, and Escape (to the main window and to the progress
// window) neither cancels nor hides it; "System Update Finished" closes with Return and the
// DAC has committed the image.
TEST_F(AppKeyboardUpdate, TabReturnRunsTheUpdateEscapeDoesNotStopIt)
{
    StartUpdater();
    ASSERT_TRUE(WaitForButtonFrame().isValid());
    PressKeys(Application::Name, {"Tab", "Return"});
    ASSERT_TRUE(WaitFor([this] { return !UpdateLine().startsWith("none"); }))
        << "Tab and Return started no update";
    ExpectTransferUnderWay();

    PressKeys(Application::Name, {"Escape"});
    PressKeys(ProgressTitle, {"Escape"});
    ASSERT_TRUE(WaitFor([this] { return WindowId(FinishedTitle).has_value(); }, 120000))
        << "no result box; update " << UpdateLine();
    EXPECT_TRUE(UpdateLine().startsWith("committed")) << UpdateLine();
    EXPECT_FALSE(WindowId(ProgressTitle).has_value());

    PressKeys(FinishedTitle, {"Return"});
    EXPECT_TRUE(WaitFor([this] { return !WindowId(FinishedTitle).has_value(); }))
        << "Return did not close the box";
    EXPECT_TRUE(m_app->Running());
    PressCtrlQ(Application::Name);
    ExpectQuitWithZero(20000);
}

// An update started with a click, and its box closed with a click, leave no focus ring behind,
// not even after Tab had shown one.
TEST_F(AppKeyboardUpdate, ClickedUpdateLeavesNoRing)
{
    StartUpdater();
    const auto before = WaitForButtonFrame();
    ASSERT_TRUE(before.isValid());
    EXPECT_EQ(RingPixels(before), 0);
    PressKeys(Application::Name, {"Tab"});
    ASSERT_TRUE(WaitForRing(true).isValid());

    StartUpdateByClick();
    ASSERT_TRUE(WaitFor([this] { return WindowId(FinishedTitle).has_value(); }, 120000))
        << "no result box; update " << UpdateLine();
    const auto button = BoxButtonCentre(FinishedTitle);
    ASSERT_TRUE(button.has_value()) << "no button in the box";
    Click(*button);
    ASSERT_TRUE(WaitFor([this] { return !WindowId(FinishedTitle).has_value(); }))
        << "the click did not close the box";

    const auto after = WaitForRing(false);
    ASSERT_TRUE(after.isValid()) << "a focus ring after the clicks";
    SaveShot(after, "keyboard-after-clicked-update");
    EXPECT_EQ(EdgePixels(after, ButtonColour), ButtonEdgeLength);
    PressCtrlQ(Application::Name);
    ExpectQuitWithZero(20000);
}

// Ctrl+Q while the update runs is a quit request like the close button's: the update runs to
// its end, then the updater leaves with status 0 and no result box. The quit is asked for from
// inside the message callback that ran the update's modal loop; the event loop must see it
// without waiting for some later event.
TEST_F(AppKeyboardUpdate, CtrlQDuringTheUpdateQuitsAfterItsEnd)
{
    StartUpdater();
    ASSERT_TRUE(WaitForButtonFrame().isValid());
    PressKeys(Application::Name, {"Tab", "space"});
    ASSERT_TRUE(WaitFor([this] { return !UpdateLine().startsWith("none"); }))
        << "Tab and space started no update";
    ExpectTransferUnderWay();

    // Into the main window, where the keyboard is: the progress window takes no focus.
    PressCtrlQ(Application::Name);
    ExpectQuitWithZero(120000);
    EXPECT_TRUE(UpdateLine().startsWith("committed")) << UpdateLine();
}
