/*
 * Drives CZRBAutoUpdates end to end against a local HTTP server: each check fetches an update
 * document, compares its version with the current one and may show a modal alert offering Download
 * or Cancel. A timer-based watcher spots the alert from inside the checker's modal loop, records
 * its title, text, buttons and icon, and clicks the chosen button. runCheck pumps messages until
 * the checker has stopped searching and its timer has stopped, then destroys it and gathers the
 * launched URLs and stderr output along with what the watcher saw.
 */
#include "LoopbackHttpServer.h"
#include "helpers/MessagePump.h"
#include "online/CZRBAutoUpdates.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Watches for the modal box from a timer while the checker's modal loop runs, records what it
// shows and presses the chosen button.
class DialogWatcher : private juce::Timer
{
public:
    explicit DialogWatcher(juce::String buttonToPress) : m_button(std::move(buttonToPress))
    {
        // Polls every 10 ms; the callback runs while the modal loop dispatches messages.
        startTimer(10);
    }
    ~DialogWatcher() override { stopTimer(); }

    int shown = 0;
    juce::String title;
    juce::String description;
    juce::StringArray buttons;
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::WarningIcon;

private:
    void timerCallback() override
    {
        // Index 0 is the topmost modal component; the cast gives null when it is not an alert.
        auto* alert = dynamic_cast<juce::AlertWindow*>(
            juce::ModalComponentManager::getInstance()->getModalComponent(0));
        if (alert == nullptr)
        {
            // Cleared while no alert shows, so a later alert at the same address still counts as
            // new.
            m_current = nullptr;
            return;
        }
        // Only the first tick that sees a new alert records it and clicks; later ticks only count.
        if (alert != m_current)
        {
            m_current = alert;
            m_ticks = 0;
            ++shown;
            title = alert->getName();
            description = alert->getDescription();
            icon = alert->getAlertType();
            buttons.clear();
            for (auto* child : alert->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*>(child))
                {
                    buttons.add(button->getButtonText());
                    if (button->getButtonText() == m_button)
                        button->triggerClick();
                }
        }
        else if (++m_ticks > 500) // the click did not close it: give up instead of hanging
        {
            alert->exitModalState(0);
        }
    }

    juce::String m_button;
    juce::Component* m_current = nullptr;
    int m_ticks = 0;
};

struct Outcome
{
    int shown = 0;
    juce::String title;
    juce::String description;
    juce::StringArray buttons;
    juce::MessageBoxIconType icon;
    std::vector<juce::String> launched;
    // Starts true, so a check that was never seen to stop fails the timerRunning expectation.
    bool timerRunning = true;
    juce::String debugOutput;
};

// Runs one check against the server's reply until the checker's timer has stopped.
Outcome runCheck(const juce::String& address, const juce::String& current,
                 const juce::String& press)
{
    Outcome outcome;
    DialogWatcher watcher(press);
    // Capture covers the whole checker lifetime, so its destructor's output is included.
    testing::internal::CaptureStderr();
    {
        // The launcher records the URL instead of opening it; it captures outcome by reference,
        // which stays valid because the checker is destroyed inside this scope.
        auto checker = std::make_unique<CZRBAutoUpdates>(
            address, current, "http://vendor.invalid/",
            [&](const juce::URL& url) { outcome.launched.push_back(url.toString(false)); });

        // The result is not checked here; timerRunning, read next, shows whether the check really
        // stopped within 30 s.
        PumpMessagesUntil([&] { return !checker->IsSearching() && !checker->isTimerRunning(); },
                          30000);
        outcome.timerRunning = checker->isTimerRunning();
    }
    outcome.debugOutput = testing::internal::GetCapturedStderr();
    outcome.shown = watcher.shown;
    outcome.title = watcher.title;
    outcome.description = watcher.description;
    outcome.buttons = watcher.buttons;
    outcome.icon = watcher.icon;
    return outcome;
}
} // namespace

TEST(CZRBAutoUpdatesGui, ShowsTheDialogOnlyForANewerVersion)
{
    LoopbackHttpServer server;
    struct Row
    {
        const char* document;
        const char* current;
        const char* message; // nullptr: no dialog
    };
    // The expected text is the new version followed by the root element's name, as in "2.0Info";
    // version elements match case-insensitively and the first one wins, an empty current version
    // counts as older, and a missing attribute, a different element name or an equal or older
    // version shows no dialog.
    const Row rows[] = {
        {"<updates><version version=\"1.0.6\"/></updates>", "1.0.5", "1.0.6updates"},
        {"<updates><version version=\"1.0.5\"/></updates>", "1.0.5", nullptr},
        {"<updates><version version=\"1.0.10\"/></updates>", "1.0.9", "1.0.10updates"},
        {"<updates><version version=\"1.0.5.1\"/></updates>", "1.0.5", "1.0.5.1updates"},
        {"<updates><version version=\"0.1\"/></updates>", "", "0.1updates"},
        {"<updates><version version=\"1.0.4\"/></updates>", "1.0.5", nullptr},
        {"<Info><other/><VERSION version=\"2.0\"/><version version=\"1.0.1\"/></Info>", "1.0.5",
         "2.0Info"},
        {"<updates><version/></updates>", "1.0.5", nullptr},
        {"<updates><release version=\"9.9\"/></updates>", "1.0.5", nullptr},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(juce::String(row.document) + " current " + row.current);
        server.setReply(200, row.document);
        // Cancel is pressed, so no row may launch anything.
        const auto outcome = runCheck(server.getAddress(), row.current, "Cancel");

        EXPECT_FALSE(outcome.timerRunning);
        EXPECT_TRUE(outcome.launched.empty());
        if (row.message == nullptr)
        {
            EXPECT_EQ(outcome.shown, 0);
            continue;
        }
        EXPECT_EQ(outcome.shown, 1);
        EXPECT_EQ(outcome.title, "Found the latest version");
        EXPECT_EQ(outcome.description, juce::String("Found the latest version. ") + row.message);
        EXPECT_EQ(outcome.buttons, juce::StringArray({"Download", "Cancel"}));
        EXPECT_EQ(outcome.icon, juce::MessageBoxIconType::NoIcon);
    }
}

TEST(CZRBAutoUpdatesGui, OnlyDownloadOpensTheWebSite)
{
    LoopbackHttpServer server;
    server.setReply(200, "<updates><version version=\"1.0.6\"/></updates>");

    const auto downloaded = runCheck(server.getAddress(), "1.0.5", "Download");
    EXPECT_EQ(downloaded.shown, 1);
    EXPECT_EQ(downloaded.launched, std::vector<juce::String>{"http://vendor.invalid/"});
    EXPECT_FALSE(downloaded.timerRunning);

    const auto cancelled = runCheck(server.getAddress(), "1.0.5", "Cancel");
    EXPECT_EQ(cancelled.shown, 1);
    EXPECT_TRUE(cancelled.launched.empty());
    // Both checks ask for the same request line; the first of the two is compared.
    EXPECT_EQ(server.waitForRequests(2).front(), "GET /update.xml?q HTTP/1.1");
}

TEST(CZRBAutoUpdatesGui, AFailedFetchStopsTheCheckAndSaysSoOnce)
{
    const auto outcome = runCheck(LoopbackHttpServer::unreachableAddress(), "1.0.5", "Download");

    EXPECT_EQ(outcome.shown, 0);
    EXPECT_FALSE(outcome.timerRunning);
    EXPECT_TRUE(outcome.launched.empty());
    const auto& output = outcome.debugOutput;
    const juce::String failure = "OnZRBSearchResultsReturned::Could not get a xml tree.";
    // The first and last positions are equal only when the text occurs at most once, and the next
    // line requires it to occur, so it appears exactly once.
    EXPECT_EQ(juce::String(output).indexOf(failure), juce::String(output).lastIndexOf(failure));
    EXPECT_TRUE(juce::String(output).contains(failure)) << output;
    // Confirms the checker was destroyed while stderr was still being captured.
    EXPECT_TRUE(juce::String(output).contains("CZRBAutoUpdates :: Destructor"));
}
