#include "HoldingSleeper.h"
#include "app/CallbackGate.h"
#include "device/CZQDacControlSingleton.h"
#include "helpers/ChildRun.h"
#include "helpers/MessagePump.h"
#include "helpers/TempFolder.h"
#include "helpers/Ticker.h"
#include "helpers/VirtualSleeper.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"
#include "update/CSpiUpdate.h"
#include "update/SystemUpdater.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace
{
const char* const WindowTitle = "System Update";

juce::File ShippedSystemFile()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getSiblingFile("Resources")
        .getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb");
}

juce::Component* ModalWindow()
{
    return juce::ModalComponentManager::getInstance()->getModalComponent(0);
}

juce::ProgressBar* FindProgressBar(juce::Component& window)
{
    for (auto* child : window.getChildren())
        if (auto* bar = dynamic_cast<juce::ProgressBar*>(child))
            return bar;
    return nullptr;
}

// The value the bar shows, as it reports it to assistive technology.
double ShownProgress(juce::ProgressBar& bar)
{
    auto* handler = bar.getAccessibilityHandler();
    auto* value = handler != nullptr ? handler->getValueInterface() : nullptr;
    return value != nullptr ? value->getCurrentValue() : -1.0;
}

// Like the application's panels: takes the message-manager lock, then looks at the screen.
class WindowCheckingListener final : public CSpiUpdateListener
{
public:
    void OnSpiUpdateStateChanged() override
    {
        const juce::MessageManagerLock lock(juce::Thread::getCurrentThread());
        ++m_calls;
        auto* window = ModalWindow();
        m_windowOpen = lock.lockWasGained() && window != nullptr && window->isShowing() &&
                       window->getName() == WindowTitle;
    }

    std::atomic<int> m_calls{0};
    std::atomic<bool> m_windowOpen{false};
};

// What the probe saw of the window.
struct Seen
{
    bool window = false;
    juce::String title;
    int buttons = -1;
    bool progressBar = false;
    bool openWhileHeld = false;
    int listenerCallsWhileHeld = -1;
};

class SystemUpdaterGuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.IsValid());
        m_engine = CSpiUpdate::GetInstance();
        m_engine->AddListener(&m_listener);
    }

    void TearDown() override { CSpiUpdate::DestroyInstance(); }

    const TempFolder m_temp{"vuxa-updater-gui"};
    const juce::File m_folder = m_temp.getFile();
    CSpiUpdate* m_engine = nullptr;
    WindowCheckingListener m_listener;
};
} // namespace

// The engine stops at the header and still holds its closing pause; the window stays up
// through that pause and its listener calls, and closes before runThread returns.
TEST_F(SystemUpdaterGuiTest, HeaderFailureStillShowsTheWindowForTheClosingPause)
{
    auto sleeper = std::make_shared<HoldingSleeper>(std::set<std::size_t>{0});
    m_engine->SetSleeper(sleeper);
    const juce::File missing = m_folder.getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb");

    Seen seen;
    const auto guardEnd = juce::Time::getMillisecondCounter() + 30000;
    SystemUpdater updater(missing);
    Ticker ticker(
        [&]
        {
            if (auto* window = ModalWindow(); window != nullptr && !seen.window)
            {
                seen.window = true;
                seen.title = window->getName();
                if (auto* alert = dynamic_cast<juce::AlertWindow*>(window))
                    seen.buttons = alert->getNumButtons();
                seen.progressBar = FindProgressBar(*window) != nullptr;
            }
            if (sleeper->Held() == std::optional<std::size_t>{0})
            {
                auto* window = ModalWindow();
                seen.openWhileHeld = window != nullptr && window->isShowing();
                seen.listenerCallsWhileHeld = m_listener.m_calls;
                sleeper->ReleaseHeld();
            }
            if (juce::Time::getMillisecondCounter() > guardEnd)
                sleeper->ReleaseAll(); // failure guard: let the run end
        });
    updater.runThread();

    EXPECT_TRUE(seen.window);
    EXPECT_EQ(seen.title, WindowTitle);
    EXPECT_EQ(seen.buttons, 0);
    EXPECT_TRUE(seen.progressBar);
    EXPECT_TRUE(seen.openWhileHeld);
    EXPECT_EQ(seen.listenerCallsWhileHeld, 0);
    EXPECT_EQ(m_listener.m_calls.load(), 1);
    EXPECT_TRUE(m_listener.m_windowOpen.load());
    EXPECT_EQ(ModalWindow(), nullptr);
    EXPECT_EQ(m_engine->m_strErrorMessage, "Cannot open VSB file.");
    EXPECT_EQ(sleeper->Pauses(), std::vector<int>{2000});
}

// A whole update with the simulated DAC: the bar follows the confirmed blocks, stands at 1.0
// through the closing pause, and the window closes only after the listeners ran.
TEST_F(SystemUpdaterGuiTest, SuccessfulUpdateShowsProgressUntilTheEnd)
{
    auto kernel = std::make_shared<sim::SimKernel>();
    platform::ScopedDefaultBackend backend(kernel);
    const sim::DacId dac = kernel->PlugNew();
    auto pollSleeper = std::make_shared<VirtualSleeper>();
    pollSleeper->SetGated(true);
    CZQDacControlSingleton::SetSleeper(pollSleeper);
    ASSERT_NE(CZQDacControlSingleton::GetInstance(), nullptr);
    ASSERT_TRUE(PumpMessagesUntil([&] { return pollSleeper->WaitUntilSleeping(0); }));

    // Pause 3 is the one after block 8's checksum (seven blocks confirmed); the last one, the
    // 1,039th, is the closing pause.
    constexpr std::size_t blockEightPause = 3;
    constexpr std::size_t closingPause = 1038;
    auto sleeper =
        std::make_shared<HoldingSleeper>(std::set<std::size_t>{blockEightPause, closingPause});
    m_engine->SetSleeper(sleeper);

    double shownAtBlockEight = -1;
    double shownAtClose = -1;
    int listenerCallsAtClose = -1;
    const auto guardEnd = juce::Time::getMillisecondCounter() + 60000;
    SystemUpdater updater(ShippedSystemFile());
    Ticker ticker(
        [&]
        {
            auto* window = ModalWindow();
            auto* bar = window != nullptr ? FindProgressBar(*window) : nullptr;
            const auto held = sleeper->Held();
            if (bar != nullptr && held == blockEightPause)
            {
                // The runner passes the progress on every 100 ms; wait for it.
                shownAtBlockEight = ShownProgress(*bar);
                if (shownAtBlockEight == 56 / 32768.0)
                    sleeper->ReleaseHeld();
            }
            if (bar != nullptr && held == closingPause)
            {
                shownAtClose = ShownProgress(*bar);
                listenerCallsAtClose = m_listener.m_calls;
                if (shownAtClose == 1.0)
                    sleeper->ReleaseHeld();
            }
            if (juce::Time::getMillisecondCounter() > guardEnd)
                sleeper->ReleaseAll(); // failure guard: let the run end
        });
    updater.runThread();

    EXPECT_EQ(shownAtBlockEight, 56 / 32768.0);
    EXPECT_EQ(shownAtClose, 1.0);
    EXPECT_EQ(listenerCallsAtClose, 0);
    EXPECT_EQ(m_listener.m_calls.load(), 1);
    EXPECT_TRUE(m_listener.m_windowOpen.load());
    EXPECT_EQ(ModalWindow(), nullptr);
    EXPECT_EQ(m_engine->m_strErrorMessage, juce::String());
    EXPECT_EQ(m_engine->m_dProgress.load(), 1.0);
    EXPECT_EQ(sleeper->Pauses().size(), closingPause + 1);
    EXPECT_EQ(kernel->GetStatus(dac)->lastOutcome, sim::UpdateOutcome::Committed);

    pollSleeper->Release();
    CZQDacControlSingleton::DestroyInstance();
    CZQDacControlSingleton::SetSleeper(nullptr);
}

namespace
{
// Like the application's panels: the callback comes in through a gate.
class GatedListener final : public CSpiUpdateListener
{
public:
    void OnSpiUpdateStateChanged() override
    {
        const CallbackGate::Pass pass(m_gate);
        m_open = pass.isOpen();
        ++m_calls;
    }

    CallbackGate m_gate;
    std::atomic<int> m_calls{0};
    std::atomic<bool> m_open{true};
};

} // namespace

// quit() while an update runs: the message loop has ended for good, so nothing on it runs
// any more. The update still runs to its end, its closing listener calls give up on the
// message thread instead of spinning, and runThread returns. A loop that has quit cannot be
// started again, so the run happens in a child process, which exits 0 when all was well.
TEST_F(SystemUpdaterGuiTest, QuitDuringTheUpdateLetsItRunToItsEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [this]
    {
        StartChildHangGuard();

        auto kernel = std::make_shared<sim::SimKernel>();
        platform::ScopedDefaultBackend backend(kernel);
        const sim::DacId dac = kernel->PlugNew();
        auto pollSleeper = std::make_shared<VirtualSleeper>();
        pollSleeper->SetGated(true);
        CZQDacControlSingleton::SetSleeper(pollSleeper);
        CZQDacControlSingleton::GetInstance();
        ASSERT_TRUE(PumpMessagesUntil([&] { return pollSleeper->WaitUntilSleeping(0); }));

        GatedListener gated;
        m_engine->AddListener(&gated);
        constexpr std::size_t blockEightPause = 3;
        auto sleeper = std::make_shared<HoldingSleeper>(std::set<std::size_t>{blockEightPause});
        m_engine->SetSleeper(sleeper);

        SystemUpdater updater(ShippedSystemFile());
        Ticker ticker(
            [&]
            {
                if (sleeper->Held() == blockEightPause)
                {
                    juce::JUCEApplicationBase::quit();
                    // The rest of the write happens after the runner has passed the quit on
                    // to the update thread, as it does on a slow machine.
                    sleeper->ReleaseHeldWhenAskedToExit();
                }
            });
        updater.runThread();

        bool ok = Check(juce::MessageManager::getInstance()->hasStopMessageBeenSent(), "quit");
        ok &= Check(m_engine->m_strErrorMessage.isEmpty(), "the update succeeded");
        ok &= Check(m_engine->m_dProgress.load() == 1.0, "every block was confirmed");
        ok &= Check(kernel->GetStatus(dac)->lastOutcome == sim::UpdateOutcome::Committed,
                    "the DAC wrote the new image");
        ok &= Check(sleeper->Pauses().size() == 1039, "every pause of the run was kept");
        ok &= Check(m_listener.m_calls == 1 && !m_listener.m_windowOpen, "listener gave up");
        ok &= Check(gated.m_calls == 1 && !gated.m_open, "gated listener gave up");
        ok &= Check(!updater.getAlertWindow()->isVisible(), "the window is closed");
        m_engine->RemoveListener(&gated);
        std::fprintf(stderr, "runThread returned\n");
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "runThread returned");
}
