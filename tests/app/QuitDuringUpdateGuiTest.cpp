#include "AppFixture.h"
#include "ModalAnswerer.h"
#include "helpers/ChildRun.h"
#include "helpers/MessagePump.h"
#include "helpers/Ticker.h"

#include "app/Application.h"
#include "app/KeyboardNavigation.h"
#include "app/MainWindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
juce::Button* FindButton(juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child);
            button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = FindButton(*child, text))
            return found;
    }
    return nullptr;
}

enum class Request
{
    WindowManagerClose, // what the window manager's close message does
    SystemQuit,         // what SIGINT, SIGTERM and SIGHUP become
    QuitKey             // Ctrl+Q typed into the progress window, after an Escape
};
} // namespace

// A quit request while the "System Update" window is up waits for the update's end; then
// the application quits, with no result box. Quitting ends the message loop for good, so
// each run happens in a child process, which exits 0 when all was well.
class QuitDuringUpdateTest : public AppFixture, public ::testing::WithParamInterface<Request>
{
protected:
    [[noreturn]] void RunChild(Request request)
    {
        StartChildHangGuard();

        const auto dac = kernel->PlugNew();
        Application application; // the quit requests go to it; it is never initialised
        ModalAnswerer answerer;
        MainWindow window;
        SettlePolling();

        bool asked = false;
        bool deferred = false;
        Ticker ticker(
            [&]
            {
                auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
                if (asked || modal == nullptr || modal->getName() != "System Update")
                    return;
                asked = true;
                if (request == Request::WindowManagerClose)
                    window.userTriedToCloseWindow();
                else if (request == Request::SystemQuit)
                    application.systemRequestedQuit();
                else if (auto* peer = modal->getPeer())
                {
                    // Escape neither cancels nor hides the write; Ctrl+Q asks to quit.
                    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
                    peer->handleKeyPress(KeyboardNavigation::QuitKey());
                }
                deferred =
                    !juce::MessageManager::getInstance()->hasStopMessageBeenSent() &&
                    juce::ModalComponentManager::getInstance()->getModalComponent(0) == modal;
            });

        auto* update = FindButton(window, "Update");
        bool ok = Check(update != nullptr, "the Update button");
        if (update != nullptr)
            update->triggerClick();
        PumpMessagesUntil(
            [] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, 60000);

        ok &= Check(asked, "asked to quit while the update window was up");
        ok &= Check(deferred, "the quit waited for the update");
        ok &= Check(juce::MessageManager::getInstance()->hasStopMessageBeenSent(),
                    "quit after the update");
        ok &= Check(answerer.boxes().empty(), "no result box");
        ok &= Check(kernel->GetStatus(dac)->lastOutcome == sim::UpdateOutcome::Committed,
                    "the DAC wrote the new image");
        std::fprintf(stderr, "update ended\n");
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
    }
};

TEST_P(QuitDuringUpdateTest, WaitsForTheUpdate)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunChild(GetParam()), ::testing::ExitedWithCode(0), "update ended");
}

INSTANTIATE_TEST_SUITE_P(Request, QuitDuringUpdateTest,
                         ::testing::Values(Request::WindowManagerClose, Request::SystemQuit,
                                           Request::QuitKey),
                         [](const auto& info)
                         {
                             switch (info.param)
                             {
                             case Request::WindowManagerClose:
                                 return "WindowManagerClose";
                             case Request::SystemQuit:
                                 return "SystemQuit";
                             default:
                                 return "QuitKey";
                             }
                         });
