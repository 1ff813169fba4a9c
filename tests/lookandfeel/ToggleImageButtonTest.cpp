/*
 * Checks how ToggleImageButton picks its fill colour from its toggle, momentary, hover, press and
 * enabled state, how it centres a picture and paints it as a mask, and how it behaves when the
 * look-and-feel registry or the blink timer singleton is deleted while it lives. Pixels are read
 * by calling paintButton into a transparent image and sampling it, so no window is needed. The
 * Blinking fixture shares the process-wide BlinkTimer and fails any test that leaves a client
 * registered, so each of its tests removes every client it added before returning.
 */
#include "lookandfeel/ToggleImageButton.h"
#include "LookTestSupport.h"
#include "helpers/MessagePump.h"
#include "lookandfeel/BlinkTimer.h"
#include "lookandfeel/DefaultLookAndFeel.h"
#include "lookandfeel/ImageId.h"
#include "lookandfeel/LookAndFeels.h"

#include <gtest/gtest.h>

using Vellorin::BlinkTimer;
using Vellorin::ToggleImageButton;

namespace
{

constexpr juce::uint32 kGrey = 0xff808080;
constexpr juce::uint32 kWhite = 0xffffffff;
constexpr juce::uint32 kDark = 0xff333333;
constexpr juce::uint32 kBlue = 0xff5ac4f1;
constexpr juce::uint32 kPaleBlue = 0xffbce4f9;
constexpr juce::uint32 kDeepBlue = 0xff00a1e9;

juce::Image paint(ToggleImageButton& button, bool over, bool down)
{
    // Starts transparent, so any pixel the button does not paint reads as transparent black.
    auto image = looktest::blankImage(button.getWidth(), button.getHeight());
    juce::Graphics g(image);
    button.paintButton(g, over, down);
    return image;
}

juce::Colour centre(ToggleImageButton& button, bool over, bool down)
{
    // For a 20 by 20 button this samples (10, 10), inside any centred picture.
    return paint(button, over, down).getPixelAt(button.getWidth() / 2, button.getHeight() / 2);
}

// Leaves the blink timer as it found it: no clients, stopped.
class Blinking : public ::testing::Test
{
protected:
    // getInstance creates the timer if it is absent, so each fixture test starts with a live
    // timer.
    Blinking() : m_timer(*BlinkTimer::getInstance()) {}
    ~Blinking() override
    {
        // Runs after the test body, so it catches clients the test forgot to remove.
        for (auto* c : m_timer.getClients())
            ADD_FAILURE() << "client left behind " << c;
    }

    BlinkTimer& m_timer;
};

TEST(ToggleImageButtonTest, ColourFollowsStateAndMode)
{
    // One button serves every case; each case sets both toggle and momentary, so no state carries
    // over from the row before.
    ToggleImageButton button;
    button.setSize(20, 20);

    struct Case
    {
        const char* what;
        bool toggled, momentary, over, down;
        juce::uint32 expected;
    };
    // A momentary button shows the toggled colour only while pressed under the mouse and ignores
    // its toggle state at rest.
    const Case cases[] = {
        {"plain at rest", false, false, false, false, kGrey},
        {"plain over", false, false, true, false, kWhite},
        {"plain pressed under mouse", false, false, true, true, kDark},
        {"toggled on", true, false, false, false, kBlue},
        {"toggled on over", true, false, true, false, kPaleBlue},
        {"toggled on pressed", true, false, true, true, kDeepBlue},
        {"momentary at rest", false, true, false, false, kGrey},
        {"momentary over", false, true, true, false, kWhite},
        {"momentary pressed under mouse", false, true, true, true, kBlue},
        {"momentary ignores toggle", true, true, false, false, kGrey},
    };
    for (const auto& c : cases)
    {
        button.setToggleState(c.toggled, juce::dontSendNotification);
        button.setMomentary(c.momentary);
        EXPECT_EQ(centre(button, c.over, c.down).getARGB(), c.expected) << c.what;
    }

    // Momentary is cleared first so the disabled check starts from a plain toggled-on button.
    button.setMomentary(false);
    button.setToggleState(true, juce::dontSendNotification);
    button.setEnabled(false);
    // Hover and press are passed as true yet the result is the at-rest on colour; its alpha 0xa8
    // is 168, about 0.66 of 255, and near() absorbs rounding.
    EXPECT_TRUE(looktest::near(centre(button, true, true), juce::Colour(0xa85ac4f1)))
        << "disabled: on-normal at 0.66";
}

TEST(ToggleImageButtonTest, WithoutPictureTheWholeButtonIsFilled)
{
    ToggleImageButton button;
    button.setSize(7, 5);
    const auto image = paint(button, false, false);
    // Every pixel, edges included, must hold the at-rest colour when there is no picture.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getARGB(), kGrey) << x << "," << y;
}

TEST(ToggleImageButtonTest, PictureIsCentredAndPaintedAsMask)
{
    ToggleImageButton button;
    juce::Image small(juce::Image::ARGB, 16, 16, true);
    // The picture is red, so any grey that shows proves it was used only as a mask.
    small.clear(small.getBounds(), juce::Colours::red); // its own colour never shows
    button.setImage(small);
    button.setSize(20, 20);
    // (20 − 16) / 2 = 2 on each axis.
    EXPECT_EQ(button.getImagePosition(), juce::Point<int>(2, 2));

    const auto image = paint(button, false, false);
    // (1, 1) lies outside the mask, (2, 2) and (17, 17) are its first and last pixels (2 + 16 − 1
    // = 17), and (18, 18) is outside again.
    EXPECT_TRUE(image.getPixelAt(1, 1).isTransparent());
    EXPECT_EQ(image.getPixelAt(2, 2).getARGB(), kGrey);
    EXPECT_EQ(image.getPixelAt(17, 17).getARGB(), kGrey);
    EXPECT_TRUE(image.getPixelAt(18, 18).isTransparent());

    // A picture of another size is centred at once, without waiting for a new layout.
    juce::Image large(juce::Image::ARGB, 25, 25, true);
    button.setImage(large);
    // 20 − 25 = −5, and the expected −2 is that half truncated toward zero.
    EXPECT_EQ(button.getImagePosition(), juce::Point<int>(-2, -2));
    button.setImage(small);
    EXPECT_EQ(button.getImagePosition(), juce::Point<int>(2, 2));
    button.setImage(juce::Image()); // nothing to centre: the last placement stays
    EXPECT_EQ(button.getImagePosition(), juce::Point<int>(2, 2));
}

TEST(ToggleImageButtonTest, PaintsWithTheRegistryThatExistsNow)
{
    ToggleImageButton button;
    button.setSize(4, 4);
    // Asserted first so the later black result can only come from deleting the registry.
    ASSERT_EQ(centre(button, false, false).getARGB(), kGrey);

    // As the shutdown pass does: the registry and its looks go while the button lives.
    delete Vellorin::LookAndFeels::getInstanceWithoutCreating();
    EXPECT_EQ(centre(button, false, false), juce::Colours::black) << "no colour set to apply";
    // Painting without a registry must not recreate it.
    EXPECT_EQ(Vellorin::LookAndFeels::getInstanceWithoutCreating(), nullptr);

    // The same button is grey again, so it looks up the registry at paint time instead of keeping
    // the old one.
    Vellorin::LookAndFeels::getInstance(); // a new registry tints the same button again
    EXPECT_EQ(centre(button, false, false).getARGB(), kGrey);
}

// Not a Blinking fixture test because that fixture keeps a reference to the timer, which this test
// deletes.
TEST(ToggleImageButtonTest, ButtonsOutlivingTheBlinkTimerDoNotCreateItAgain)
{
    auto button = std::make_unique<ToggleImageButton>();
    button->setSize(4, 4);
    button->setBlink(true);

    delete BlinkTimer::getInstanceWithoutCreating(); // as the shutdown pass does
    // The button is still set to blink when the timer goes, and painting must not bring it back.
    EXPECT_EQ(centre(*button, false, false).getARGB(), kGrey) << "no phase: shown as off";
    button.reset();
    // Destroying a blinking button must not call getInstance on its way out.
    EXPECT_EQ(BlinkTimer::getInstanceWithoutCreating(), nullptr);
}

TEST(ToggleImageButtonTest, ImageIdConstructorLoadsThePictureAndWindowButtonsDoNotToggle)
{
    // Installed first so the window button's image lookup reads the 10 by 10 mask written below.
    looktest::ScopedResources resources;
    resources.writeMask("closeWindow", 10, 10);

    Vellorin::DefaultLookAndFeel look;
    std::unique_ptr<juce::Button> made(
        look.createDocumentWindowButton(juce::DocumentWindow::closeButton));
    auto* button = dynamic_cast<ToggleImageButton*>(made.get());
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->getClickingTogglesState());
    EXPECT_EQ(button->getImage().getWidth(), 10);
    button->setSize(14, 14);
    // (14 − 10) / 2 = 2 on each axis.
    EXPECT_EQ(button->getImagePosition(), juce::Point<int>(2, 2));

    ToggleImageButton toggling(int(Vellorin::ImageId::closeWindow), true);
    EXPECT_TRUE(toggling.getClickingTogglesState());
    // The same pixel data shows both buttons got one cached image rather than two separate loads.
    EXPECT_EQ(toggling.getImage().getPixelData(), button->getImage().getPixelData());
}

TEST_F(Blinking, TimerRunsExactlyWhileItHasClients)
{
    ToggleImageButton first;
    ToggleImageButton second;
    // No client has registered yet, so the fixture's shared timer is stopped.
    EXPECT_FALSE(m_timer.isTimerRunning());

    first.setBlink(true);
    second.setBlink(true);
    EXPECT_TRUE(m_timer.isTimerRunning());
    EXPECT_EQ(m_timer.getTimerInterval(), 250);

    // The timer keeps running while any client remains and stops only when the last one leaves.
    first.setBlink(false);
    EXPECT_TRUE(m_timer.isTimerRunning());
    second.setBlink(false);
    EXPECT_FALSE(m_timer.isTimerRunning());
}

TEST_F(Blinking, DuplicatesAreIgnoredAndUnknownRemovalsChangeNothing)
{
    juce::Component client;
    juce::Component stranger;
    m_timer.addClient(&client);
    // The second add of the same client is ignored.
    m_timer.addClient(&client);
    EXPECT_EQ(m_timer.getClients().size(), 1);

    // Removing a component that never registered must not stop the timer.
    m_timer.removeClient(&stranger);
    EXPECT_TRUE(m_timer.isTimerRunning());

    m_timer.removeClient(&client);
    EXPECT_FALSE(m_timer.isTimerRunning());
    EXPECT_TRUE(m_timer.getClients().isEmpty());
}

TEST_F(Blinking, PhaseFlipsPerTickTellsListenersAndIsNotResetByStopping)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } counter;
    m_timer.addChangeListener(&counter);

    juce::Component client;
    m_timer.addClient(&client);
    const bool start = m_timer.getBlinkState();
    // Ticked by hand so the flip and the listener call are checked without waiting on the message
    // loop.
    m_timer.timerCallback();
    EXPECT_EQ(m_timer.getBlinkState(), !start);
    EXPECT_EQ(counter.calls, 1) << "listeners are called before the tick returns";

    m_timer.removeClient(&client);
    m_timer.addClient(&client);
    // Stopping and restarting the timer keeps the phase it had.
    EXPECT_EQ(m_timer.getBlinkState(), !start);
    m_timer.removeClient(&client);
    // The listener is removed because the counter is local to this test.
    m_timer.removeChangeListener(&counter);
}

TEST_F(Blinking, TimerTicksOnTheMessageLoop)
{
    juce::Component client;
    const bool start = m_timer.getBlinkState();
    m_timer.addClient(&client);
    // The timer fires from the pumped message loop; no sleeping in the test.
    EXPECT_TRUE(PumpMessagesUntil([&] { return m_timer.getBlinkState() != start; }));
    m_timer.removeClient(&client);
}

TEST_F(Blinking, BlinkingButtonShowsThePhaseNotItsToggleState)
{
    ToggleImageButton button;
    button.setSize(10, 10);
    button.setToggleState(true, juce::dontSendNotification);
    button.setBlink(true);

    // Two passes cover both phases, since each tick flips the phase between them.
    for (int tick = 0; tick < 2; ++tick)
    {
        const bool phase = m_timer.getBlinkState();
        // With the phase on it shows the on colours, and with it off the plain colours, whatever
        // its toggle state.
        EXPECT_EQ(centre(button, false, false).getARGB(), phase ? kBlue : kGrey);
        EXPECT_EQ(centre(button, true, true).getARGB(), phase ? kDeepBlue : kDark);
        m_timer.timerCallback();
    }
    // Removes the client so the fixture's leftover check passes.
    button.setBlink(false);
}

TEST_F(Blinking, DestroyingABlinkingButtonLeavesTheTimer)
{
    auto button = std::make_unique<ToggleImageButton>();
    button->setBlink(true);
    ASSERT_TRUE(m_timer.getClients().contains(button.get()));
    button.reset();
    // The button's destructor leaves the timer, and with no clients left the timer stops.
    EXPECT_TRUE(m_timer.getClients().isEmpty());
    EXPECT_FALSE(m_timer.isTimerRunning());
}

} // namespace
