#include "AppFixture.h"
#include "ModalAnswerer.h"
#include "helpers/MessagePump.h"

#include "app/Application.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "device/CZQDacControlSingleton.h"
#include "sim/FirmwareImage.h"
#include "support/CZRBResource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
constexpr int DriverInfoIndex = 0;
constexpr int SystemIndex = 1;
constexpr int StateEditorIndex = 2;
} // namespace

class MainWindowTest : public AppFixture
{
protected:
    void TearDown() override
    {
        window = nullptr;
        AppFixture::TearDown();
    }

    void Build()
    {
        window = std::make_unique<MainWindow>();
        SettlePolling();
    }

    MainComponent& Content()
    {
        return *dynamic_cast<MainComponent*>(window->getContentComponent());
    }
    juce::String StateText()
    {
        return Child<juce::TextEditor>(Content(), StateEditorIndex).getText();
    }
    juce::String PanelText(int label)
    {
        return Child<juce::Label>(Child<juce::Component>(Content(), DriverInfoIndex), label)
            .getText();
    }

    ModalAnswerer answerer;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, WindowFrameAndLayout)
{
    kernel->PlugNew();
    Build();

    EXPECT_EQ(window->getName(), Application::Name);
    EXPECT_EQ(window->getTitleBarHeight(), 16);
    EXPECT_FALSE(window->isUsingNativeTitleBar());
    EXPECT_FALSE(window->isResizable());
    EXPECT_EQ(window->getMenuBarComponent(), nullptr);
    EXPECT_NE(window->getMinimiseButton(), nullptr);
    EXPECT_NE(window->getCloseButton(), nullptr);
    EXPECT_EQ(window->getMaximiseButton(), nullptr);
    EXPECT_TRUE(window->isShowing());
    EXPECT_EQ(window->getBackgroundColour(), juce::Colours::white);
    EXPECT_EQ(juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                  juce::ProgressBar::backgroundColourId),
              juce::Colours::white);

    // Centred on the screen at its size; the content is 358 x 295 under a 16-pixel title bar.
    auto& content = Content();
    EXPECT_EQ(content.getWidth(), 358);
    EXPECT_EQ(content.getHeight(), 295);
    const auto border = window->getBorderThickness();
    EXPECT_EQ(window->getHeight(), 295 + 16 + border.getTopAndBottom());
    EXPECT_EQ(window->getWidth(), 358 + border.getLeftAndRight());
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_LE(std::abs(window->getBounds().getCentreX() - screen.getCentreX()), 1);

    ASSERT_EQ(content.getNumChildComponents(), 3);
    auto& driverInfo = Child<juce::Component>(content, DriverInfoIndex);
    auto& system = Child<juce::Component>(content, SystemIndex);
    auto& editor = Child<juce::TextEditor>(content, StateEditorIndex);
    // The two panels take turns in one place inside the window; the state box starts in the
    // window below everything the shown panel holds.
    EXPECT_EQ(system.getPosition(), driverInfo.getPosition());
    EXPECT_TRUE(content.getLocalBounds().contains(driverInfo.getBounds()));
    EXPECT_TRUE(content.getLocalBounds().contains(system.getBounds()));
    EXPECT_TRUE(content.getLocalBounds().contains(editor.getPosition()));
    for (const auto* widget : driverInfo.getChildren())
        EXPECT_LE(driverInfo.getY() + widget->getBottom(), editor.getY());
    EXPECT_TRUE(driverInfo.isShowing());
    EXPECT_FALSE(system.isVisible());
    EXPECT_FALSE(system.isShowing());

    EXPECT_EQ(editor.getName(), "new text editor");
    EXPECT_TRUE(editor.isReadOnly());
    EXPECT_FALSE(editor.isMultiLine());
    EXPECT_FALSE(editor.isCaretVisible());
    EXPECT_EQ(editor.findColour(juce::TextEditor::textColourId), juce::Colours::white);
    EXPECT_EQ(editor.findColour(juce::TextEditor::backgroundColourId), juce::Colour(0x00FFFFFF));
    EXPECT_EQ(editor.findColour(juce::TextEditor::outlineColourId), juce::Colour(0x00000000));

    juce::Image image(juce::Image::ARGB, 4, 4, true);
    juce::Graphics g(image);
    content.paint(g);
    EXPECT_EQ(image.getPixelAt(1, 1), juce::Colours::black);
}

// No DAC: one warning, before the window is visible; then nothing is known.
TEST_F(MainWindowTest, StartWithoutDac)
{
    Build();

    ASSERT_EQ(answerer.boxes().size(), 1u);
    const auto& box = answerer.boxes()[0];
    EXPECT_EQ(box.description, ModalAnswerer::Describe("Error", "VUXA USBDAC Connection Error."));
    EXPECT_EQ(box.buttonText, "Close");
    EXPECT_EQ(box.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_FALSE(box.mainWindowShowing);
    EXPECT_TRUE(window->isShowing());

    Poll();
    EXPECT_EQ(PanelText(3), "-.-.-");
    EXPECT_EQ(PanelText(4), "-.-.-");
    EXPECT_EQ(StateText(), "Unknown");
    EXPECT_EQ(answerer.boxes().size(), 1u);
}

TEST_F(MainWindowTest, StatusBoxFollowsTheStreamingState)
{
    const char* const names[] = {"Unknown",  "Stopped", "Down",  "Ready",
                                 "Prepared", "Running", "Error", "Unsupported"};
    for (int state = 0; state < 8; ++state)
        EXPECT_EQ(MainComponent::GetStreamingStateString(state), names[state]);
    EXPECT_EQ(MainComponent::GetStreamingStateString(8), "Unsupported");
    EXPECT_EQ(MainComponent::GetStreamingStateString(-1), "Unsupported");

    sim::DacConfig config;
    config.streamingStatus = 3;
    const auto dac = kernel->PlugNew(config);
    window = std::make_unique<MainWindow>();
    // The state is there at once, before the polling thread has told anything.
    EXPECT_EQ(StateText(), "Running");
    SettlePolling();

    const struct
    {
        std::uint32_t driverStatus;
        const char* text;
    } cases[] = {{0, "Stopped"}, {1, "Ready"},   {2, "Prepared"},
                 {4, "Error"},   {9, "Unknown"}, {3, "Running"}};
    for (const auto& c : cases)
    {
        kernel->SetStreamingStatus(dac, c.driverStatus);
        Poll();
        EXPECT_EQ(StateText(), c.text);
    }
    Unplug(dac);
    EXPECT_EQ(StateText(), "Unknown");

    // States the controller never reports, told from another thread as the poll would.
    for (int state : {2, 7, 42})
    {
        std::atomic<bool> done{false};
        std::thread caller(
            [&]
            {
                Content().OnStreamingStateChanged(static_cast<eVavoduStreamingState>(state));
                done = true;
            });
        EXPECT_TRUE(PumpMessagesUntil([&] { return done.load(); }));
        caller.join();
        EXPECT_EQ(StateText(), state == 2 ? "Down" : "Unsupported");
    }
    EXPECT_FALSE(Child<juce::Component>(Content(), SystemIndex).isVisible());
    EXPECT_TRUE(answerer.boxes().empty());
}

// The Driver Info panel hears of a change before the System panel: its firmware reads come
// before the System panel's signal-type query in the DAC's log.
TEST_F(MainWindowTest, ListenersAreToldInBuildOrder)
{
    const auto dac = kernel->PlugNew();
    Build();
    kernel->ClearCallLog();
    kernel->SetSampleRate(dac, 48000);
    Poll();

    int firmwareAt = -1, signalTypeAt = -1, index = 0;
    for (const auto& call : kernel->GetCallLog())
    {
        if (call.messageType == sim::kMessageCommand &&
            call.bodyByte0 == sim::kCommandFirmwareVersion && firmwareAt < 0)
            firmwareAt = index;
        if (call.messageType == sim::kMessageCommand && call.bodyByte0 == sim::kCommandSignalType &&
            signalTypeAt < 0)
            signalTypeAt = index;
        ++index;
    }
    ASSERT_GE(firmwareAt, 0);
    ASSERT_GE(signalTypeAt, 0);
    EXPECT_LT(firmwareAt, signalTypeAt);
}

namespace
{
// A polling pace that changes the DAC's streaming state before every poll, so that every
// poll tells the panels something.
class FlippingSleeper final : public Sleeper
{
public:
    FlippingSleeper(std::shared_ptr<sim::SimKernel> kernel, sim::DacId dac)
        : m_kernel(std::move(kernel)), m_dac(dac)
    {
    }
    void Sleep(int) override
    {
        m_kernel->SetStreamingStatus(m_dac, m_status++ % 5);
        std::this_thread::yield();
    }

private:
    std::shared_ptr<sim::SimKernel> m_kernel;
    sim::DacId m_dac;
    std::uint32_t m_status = 0;
};
} // namespace

// Windows built and destroyed while callbacks wait for the message thread: every other
// cycle also goes through the application's whole stop order (resource loader, DAC control).
TEST_F(MainWindowTest, BuildAndDestroyWhileCallbacksAreInFlight)
{
    const auto dac = kernel->PlugNew();
    // Driver version changes are told too: make the panels' reads vary.
    kernel->ScriptCommandReplies(
        dac, sim::kCommandFirmwareVersion,
        {sim::ScriptedReply::Answer(0x15), sim::ScriptedReply::Answer(0x15),
         sim::ScriptedReply::Answer(0x16), sim::ScriptedReply::Answer(0x16)},
        true);
    CZQDacControlSingleton::SetSleeper(std::make_shared<FlippingSleeper>(kernel, dac));

    for (int cycle = 0; cycle < 200; ++cycle)
    {
        const bool wholeApplication = cycle % 2 == 0;
        if (wholeApplication)
            CZRBSingleton<CZRBResource>::CreateInstance();
        window = std::make_unique<MainWindow>();
        PumpMessages(cycle % 3); // 0 to 2 slices: some callbacks get through, some wait
        window = nullptr;
        if (wholeApplication)
        {
            CZRBSingleton<CZRBResource>::DestroyInstance();
            CZQDacControlSingleton::DestroyInstance();
        }
    }
    EXPECT_TRUE(answerer.boxes().empty());
}
