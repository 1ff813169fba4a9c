/*
 * Tests the Driver Info panel against the simulated kernel that AppFixture provides. Each test
 * plugs or scripts a simulated DAC, builds the panel, and lets polling settle. It then drives the
 * DAC or presses Update, and reads back the value labels, the boxes and progress windows that
 * ModalAnswerer records, and the kernel's own update status. HiddenSystemFile takes the shipped
 * update file away for one test. RivalUpdater plays a second program that writes to the DAC over
 * its own kernel connection. Texts can only be read after Build or a direct construction of the
 * panel, and TearDown drops the panel before the fixture's own teardown.
 */
#include "AppFixture.h"
#include "ModalAnswerer.h"
#include "helpers/MessagePump.h"
#include "helpers/PrivateSystemBus.h"
#include "helpers/ScopedEnvironment.h"
#include "helpers/ServiceFixture.h"
#include "helpers/StandInUPower.h"
#include "helpers/TempFolder.h"

#include "app/DriverInfoTabComponent.h"
#include "protocol/DacProtocol.h"
#include "sim/FirmwareImage.h"
#include "support/ResourceFolder.h"
#include "update/SystemUpdateFlow.h"
#include "update/UpdateHistory.h"
#include "update/UpdateJournal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

namespace
{
// Children of the panel, in creation order.
constexpr int DriverCaptionIndex = 0;
constexpr int UpdateButtonIndex = 1;
constexpr int FirmwareCaptionIndex = 2;
// The two value labels come after the captions and the button, so the layout test's text table
// holds nullptr at these indexes: their text depends on the DAC.
constexpr int FirmwareValueIndex = 3;
constexpr int DriverValueIndex = 4;

// Kept as juce::String objects that live for the whole program, so the raw UTF-8 pointers the
// refusal table takes from them stay valid while it is in use.
const juce::String ConnectionMessage =
    "Please make sure your computer is connected to VUXA USBDAC.";
const juce::String PlaybackMessage =
    "Please shutdown the audio playback application that use VUXA USBDAC before update.";

// Moves the shipped system file aside for the lifetime of the object.
class HiddenSystemFile
{
public:
    // m_file is declared before m_aside, so it is already set when the aside name is built from
    // it; swapping the two declarations would build the name from an empty file.
    HiddenSystemFile()
        : m_file(DriverInfoTabComponent::GetSystemFile()),
          m_aside(m_file.getSiblingFile(m_file.getFileName() + ".hidden"))
    {
        // The result of the move is kept; when the file is missing or cannot be moved, moved() is
        // false and the test stops at its assertion instead of testing a panel that still has the
        // file.
        m_moved = m_file.moveFileTo(m_aside);
    }
    ~HiddenSystemFile()
    {
        // Only a move that happened is undone, so a failed move never puts some other file in the
        // shipped file's place; the restore lets later tests, such as the one that compares the
        // DAC's image with this file, find it again.
        if (m_moved)
            m_aside.moveFileTo(m_file);
    }
    bool moved() const { return m_moved; }

private:
    juce::File m_file;
    juce::File m_aside;
    bool m_moved = false;
};
// Another program's update of the DAC, on a connection of its own straight on the kernel.
class RivalUpdater
{
public:
    // Takes the first service of the simulator's class and opens it with type 0; with no service
    // or a failed open, m_connection stays 0.
    explicit RivalUpdater(sim::SimKernel& kernel) : m_kernel(kernel)
    {
        const auto services = kernel.MatchServices({sim::SimKernel::kServiceClass});
        if (services.services.empty())
            return;
        const auto opened = kernel.OpenService({services.services.front(), 0});
        if (opened.status == platform::kStatusSuccess)
            m_connection = opened.connection;
    }
    ~RivalUpdater()
    {
        // A connection of 0 means none was opened, so nothing is closed.
        if (m_connection != 0)
            m_kernel.CloseConnection({m_connection});
    }

    // Sends the steps [from, to) of an update; false at the first one not accepted.
    bool Send(const std::vector<UpdateStep>& steps, std::size_t from, std::size_t to)
    {
        // The range is half-open, so Send(steps, 0, n / 2) followed by Send(steps, n / 2, n) sends
        // each step exactly once, in order.
        for (std::size_t at = from; at < to; ++at)
        {
            platform::CallMethodRequest request;
            request.connection = m_connection;
            request.selector = 29;
            // Every request is 516 zeroed bytes: the four bytes of the step's type as they lie in
            // memory go first, then the step's byte at offset 4.
            request.structureInput.assign(516, 0);
            std::memcpy(request.structureInput.data(), &steps[at].type, 4);
            request.structureInput[4] = steps[at].byte;
            request.structureOutputCapacity = 516;
            // The first refusal stops the loop and the steps already sent stay sent; the caller
            // only learns that the range was not sent in full.
            if (m_kernel.CallMethod(request).status != platform::kStatusSuccess)
                return false;
        }
        return true;
    }

private:
    // Held by reference, so the kernel must outlive the rival, which closes its connection through
    // it.
    sim::SimKernel& m_kernel;
    platform::BackendId m_connection = 0;
};
} // namespace

// Fixture for the panel tests; the panel is created by each test, so tests that expect a start-up
// box can build it at a moment of their choosing.
class DriverInfoTabTest : public AppFixture
{
protected:
    // The panel is destroyed first, while the simulated kernel it polls still exists.
    void TearDown() override
    {
        panel = nullptr;
        AppFixture::TearDown();
    }

    // Builds the panel, answering any start-up box, and lets the first poll through.
    void Build()
    {
        panel = std::make_unique<DriverInfoTabComponent>();
        // Build returns only after the first poll has been handled, so the labels already show
        // what was read from the DAC.
        SettlePolling();
    }

    // Both readers find the labels by creation index and assume the panel has been built.
    juce::String FirmwareText() { return Child<juce::Label>(*panel, FirmwareValueIndex).getText(); }
    juce::String DriverText() { return Child<juce::Label>(*panel, DriverValueIndex).getText(); }

    // Presses Update as a user would and runs the message loop until the action has ended.
    void PressUpdate()
    {
        // Every path through Update in these tests ends in a box: a refusal, an error or the
        // finished notice. The number of recorded boxes rising therefore marks the end of the
        // action. If no box comes, PumpMessagesUntil fails and the test stops here.
        auto& button = Child<juce::TextButton>(*panel, UpdateButtonIndex);
        const auto boxesBefore = answerer.boxes().size();
        button.triggerClick();
        ASSERT_TRUE(PumpMessagesUntil([&] { return answerer.boxes().size() > boxesBefore; }));
    }

    // Declared before the panel, so when the fixture is destroyed the panel goes first and never
    // shows a box through an answerer that is already gone.
    ModalAnswerer answerer;
    std::unique_ptr<DriverInfoTabComponent> panel;
};

TEST_F(DriverInfoTabTest, LayoutAndFixedTexts)
{
    kernel->PlugNew();
    Build();

    ASSERT_EQ(panel->getNumChildComponents(), 5);
    // Value labels get nullptr because their text depends on the DAC; the button is not a Label,
    // so the dynamic_cast below skips it.
    const char* const texts[] = {"Driver Version", "Update", "Firmware Version", nullptr, nullptr};
    for (int i = 0; i < 5; ++i)
    {
        auto* child = panel->getChildComponent(i);
        EXPECT_TRUE(child->isVisible()) << i;
        if (auto* label = dynamic_cast<juce::Label*>(child))
        {
            if (texts[i] != nullptr)
            {
                EXPECT_EQ(label->getText(), texts[i]);
            }
            EXPECT_EQ(label->getFont().getHeight(), 15.0f);
            EXPECT_EQ(label->findColour(juce::Label::textColourId), juce::Colours::white);
            EXPECT_EQ(label->getJustificationType(), juce::Justification::centredLeft);
            EXPECT_FALSE(label->isEditable());
        }
    }
    // Two rows, each caption with its value, the Update button after the firmware's; nothing
    // covers anything else.
    ExpectVisibleChildrenApart(*panel);
    auto& button = Child<juce::TextButton>(*panel, UpdateButtonIndex);
    const auto& driverCaption = Child<juce::Label>(*panel, DriverCaptionIndex);
    const auto& firmwareCaption = Child<juce::Label>(*panel, FirmwareCaptionIndex);
    ExpectOneRow({&driverCaption, &Child<juce::Label>(*panel, DriverValueIndex)});
    ExpectOneRow({&firmwareCaption, &Child<juce::Label>(*panel, FirmwareValueIndex), &button});
    EXPECT_LE(driverCaption.getBottom(), firmwareCaption.getY());
    EXPECT_EQ(driverCaption.getX(), firmwareCaption.getX());
    EXPECT_EQ(button.getButtonText(), "Update");
    EXPECT_TRUE(button.isConnectedOnLeft() && button.isConnectedOnRight() &&
                button.isConnectedOnTop() && button.isConnectedOnBottom());
    // The colours are compared as exact ARGB values, so any change of shade fails the test.
    EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId), juce::Colour(0xFF1A1A1A));
    EXPECT_EQ(button.findColour(juce::TextButton::textColourOnId), juce::Colour(0xFF5AC4F1));
    EXPECT_TRUE(button.isEnabled());

    // The panel paints into a small transparent image; its centre pixel shows the background
    // colour that paint fills in.
    juce::Image image(juce::Image::ARGB, 10, 10, true);
    juce::Graphics g(image);
    panel->paint(g);
    EXPECT_EQ(image.getPixelAt(5, 5), juce::Colour(0xFF333333));
    // A DAC was plugged before Build, so start-up shows no box.
    EXPECT_TRUE(answerer.boxes().empty());
}

TEST_F(DriverInfoTabTest, VersionTexts)
{
    EXPECT_EQ(DriverInfoTabComponent::GetFirmwareVersionString(0x15), "1.0.5");
    EXPECT_EQ(DriverInfoTabComponent::GetFirmwareVersionString(0x0A), "0.1.0");
    EXPECT_EQ(DriverInfoTabComponent::GetFirmwareVersionString(0x1A), "1.1.0");
    EXPECT_EQ(DriverInfoTabComponent::GetFirmwareVersionString(0x10), "1.0.0");
    EXPECT_EQ(DriverInfoTabComponent::GetFirmwareVersionString(0x2F), "2.1.5");
    // The values 0xFF, 0xEE and 0x00 have no version of their own and all read as "-.-.-".
    for (unsigned char none : {0xFF, 0xEE, 0x00})
        EXPECT_EQ(DriverInfoTabComponent::GetFirmwareVersionString(none), "-.-.-");

    // Read from a DAC and shown: at start-up, then again after every status change.
    const struct
    {
        std::uint8_t firmware;
        std::array<std::uint8_t, 3> driver;
        const char* firmwareText;
        const char* driverText;
    } cases[] = {{0x15, {0, 0, 0}, "1.0.5", "-.-.-"},
                 {0x0A, {1, 0, 0}, "0.1.0", "1.0.0"},
                 {0x1A, {0, 0, 1}, "1.1.0", "0.0.1"}};

    sim::DacConfig config;
    config.firmwareVersion = cases[0].firmware;
    config.driverVersion = cases[0].driver;
    const auto dac = kernel->PlugNew(config);
    Build();
    EXPECT_EQ(FirmwareText(), cases[0].firmwareText);
    EXPECT_EQ(DriverText(), cases[0].driverText);

    // With status ^= 1 the three rounds set 1, 0 and 1, so each round differs from the one before
    // and the poll has a change to report.
    std::uint32_t status = 0;
    for (const auto& c : cases)
    {
        kernel->ScriptCommandReplies(dac, sim::kCommandFirmwareVersion,
                                     {sim::ScriptedReply::Answer(c.firmware)}, true);
        kernel->SetDriverVersion(dac, c.driver);
        kernel->SetStreamingStatus(dac, status ^= 1); // a change makes the poll notify
        Poll();
        EXPECT_EQ(FirmwareText(), c.firmwareText);
        EXPECT_EQ(DriverText(), c.driverText);
    }

    // Unplugged while running: both versions unknown, and no message.
    Unplug(dac);
    EXPECT_EQ(FirmwareText(), "-.-.-");
    EXPECT_EQ(DriverText(), "-.-.-");
    EXPECT_TRUE(answerer.boxes().empty());
}

// Without any DAC, building the panel shows exactly one Error box, and both labels read "-.-.-".
TEST_F(DriverInfoTabTest, StartWithoutDacWarnsOnceBeforeAnythingShows)
{
    Build();

    ASSERT_EQ(answerer.boxes().size(), 1u);
    const auto& box = answerer.boxes()[0];
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.description, ModalAnswerer::Describe("Error", "VUXA USBDAC Connection Error."));
    EXPECT_EQ(box.buttons, 1);
    EXPECT_EQ(box.buttonText, "Close");
    EXPECT_EQ(box.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(FirmwareText(), "-.-.-");
    EXPECT_EQ(DriverText(), "-.-.-");
}

TEST_F(DriverInfoTabTest, StartUpFirmwareAnswers)
{
    const struct
    {
        const char* name;
        std::vector<sim::ScriptedReply> replies;
        const char* message; // null: no box
    } cases[] = {
        {"reconnect", {sim::ScriptedReply::Answer(0xFF)}, "Please reconnect VUXA USBDAC."},
        {"silent", {sim::ScriptedReply::Answer(0xEE)}, nullptr},
        {"failed query",
         {sim::ScriptedReply::Fail(platform::kStatusError)},
         "VUXA USBDAC Connection Error."},
        {"disagreeing",
         {sim::ScriptedReply::Answer(0x14), sim::ScriptedReply::Answer(0x15)},
         "VUXA USBDAC Connection Error."},
        {"agrees at last",
         {sim::ScriptedReply::Answer(0x11), sim::ScriptedReply::Answer(0x12),
          sim::ScriptedReply::Answer(0x15), sim::ScriptedReply::Answer(0x15)},
         nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto dac = kernel->PlugNew();
        // Lets the plug notice be handled before the replies are scripted and the panel asks for
        // the firmware version.
        PumpMessages(5);
        kernel->ScriptCommandReplies(dac, sim::kCommandFirmwareVersion, c.replies,
                                     c.replies.size() <= 2);
        const auto before = answerer.boxes().size();
        // Built directly, not through Build: the start-up box is counted right after construction,
        // before any poll runs.
        panel = std::make_unique<DriverInfoTabComponent>();
        if (c.message == nullptr)
        {
            EXPECT_EQ(answerer.boxes().size(), before);
        }
        else
        {
            ASSERT_EQ(answerer.boxes().size(), before + 1);
            const auto& box = answerer.boxes().back();
            EXPECT_EQ(box.description, ModalAnswerer::Describe("Error", c.message));
            EXPECT_EQ(box.buttonText, "Close");
            EXPECT_EQ(box.icon, juce::MessageBoxIconType::WarningIcon);
        }
        // Only the "agrees at last" case shows a version. Its replies go 0x11, 0x12, 0x15, 0x15,
        // and only the last two agree, giving "1.0.5"; every other case shows "-.-.-".
        EXPECT_EQ(FirmwareText(), juce::String(c.replies.size() == 4 ? "1.0.5" : "-.-.-"));

        // Each case ends with the panel destroyed, the scripted faults cleared and the DAC
        // unplugged, so the next case meets a freshly plugged DAC and a new panel.
        panel = nullptr;
        kernel->ClearFaults();
        kernel->Unplug(dac);
        PumpMessages(5);
    }
}

TEST_F(DriverInfoTabTest, UpdateRefusedUnlessStoppedOrReady)
{
    const auto dac = kernel->PlugNew();
    Build();

    const struct
    {
        std::uint32_t driverStatus; // selector 6 status word
        const char* message;
    } cases[] = {{2, ConnectionMessage.toRawUTF8()},  // Prepared
                 {3, PlaybackMessage.toRawUTF8()},    // Running
                 {4, ConnectionMessage.toRawUTF8()},  // Error
                 {7, ConnectionMessage.toRawUTF8()}}; // reads as Unknown
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.driverStatus);
        kernel->SetStreamingStatus(dac, c.driverStatus);
        PressUpdate();
        const auto& box = answerer.boxes().back();
        EXPECT_EQ(box.description, ModalAnswerer::Describe("System Update", c.message));
        EXPECT_EQ(box.buttonText, "OK");
        EXPECT_EQ(box.icon, juce::MessageBoxIconType::WarningIcon);
    }

    // With no DAC at all, Update also answers with the connection text.
    Unplug(dac);
    PressUpdate();
    EXPECT_EQ(answerer.boxes().back().description,
              ModalAnswerer::Describe("System Update", ConnectionMessage));
    // A refusal opens no progress window and leaves the DAC's update phase Idle, so nothing of an
    // update reached it.
    EXPECT_TRUE(answerer.progressWindows().empty());
    EXPECT_EQ(kernel->GetStatus(dac)->phase, sim::UpdatePhase::Idle);
}

TEST_F(DriverInfoTabTest, UpdateWithoutSystemFile)
{
    const auto dac = kernel->PlugNew();
    Build();
    // The file is hidden after Build and put back when this object leaves scope at the end of the
    // test, before TearDown.
    const HiddenSystemFile hidden;
    ASSERT_TRUE(hidden.moved());

    PressUpdate();

    const auto& box = answerer.boxes().back();
    EXPECT_EQ(box.description, ModalAnswerer::Describe("Error", "System file does Not Exist!"));
    EXPECT_EQ(box.buttonText, "Close");
    EXPECT_EQ(box.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_TRUE(answerer.progressWindows().empty());
    EXPECT_EQ(kernel->GetStatus(dac)->phase, sim::UpdatePhase::Idle);
}

TEST_F(DriverInfoTabTest, SuccessfulUpdateWritesTheShippedImage)
{
    const auto dac = kernel->PlugNew(); // runs 1.0.4, stopped
    Build();
    EXPECT_EQ(FirmwareText(), "1.0.4");
    // The update is accepted when the DAC is stopped or ready; setting Ready here covers the
    // second case.
    kernel->SetStreamingStatus(dac, 1); // Ready also lets the update go
    Poll();

    PressUpdate();

    // Exactly one box in all, because start-up with a DAC plugged showed none.
    ASSERT_EQ(answerer.boxes().size(), 1u);
    const auto& box = answerer.boxes()[0];
    EXPECT_EQ(box.title, "System Update Finished");
    EXPECT_EQ(box.description,
              ModalAnswerer::Describe("System Update Finished", "Please reconnect VUXA USBDAC."));
    EXPECT_EQ(box.buttonText, "OK");
    EXPECT_EQ(box.icon, juce::MessageBoxIconType::InfoIcon);
    ASSERT_EQ(answerer.progressWindows().size(), 1u);
    EXPECT_EQ(answerer.progressWindows()[0].title, "System Update");

    // The engine's closing call re-read the versions: the rebooting DAC answers 0xFF.
    EXPECT_EQ(FirmwareText(), "-.-.-");
    const auto status = kernel->GetStatus(dac);
    EXPECT_EQ(status->lastOutcome, sim::UpdateOutcome::Committed);

    // Plugged in again, the DAC runs the shipped image and the panel shows its version.
    Unplug(dac);
    Replug(dac);
    const auto file = DriverInfoTabComponent::GetSystemFile();
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const auto* data = static_cast<const std::uint8_t*>(bytes.getData());
    // The file's first 256 bytes are not part of what the DAC ends up holding; the rest must equal
    // its image byte for byte.
    const std::vector<std::uint8_t> shipped(data + 256, data + bytes.getSize());
    EXPECT_EQ(kernel->GetFirmwareImage(dac), shipped);
    EXPECT_EQ(FirmwareText(),
              DriverInfoTabComponent::GetFirmwareVersionString(sim::FirmwareImageVersion(shipped)));
    EXPECT_EQ(answerer.boxes().size(), 1u);
}

// The window settles the journal when it reads the version of the DAC plugged in again, and
// shows nothing more for it: a DAC that took the image, then one that did not.
TEST_F(DriverInfoTabTest, TheWindowSettlesTheJournalWithoutABox)
{
    // The journal goes to a temporary state folder through XDG_STATE_HOME, so the runs this test
    // writes are read back on their own.
    const TempFolder state{"vuxa-window-journal"};
    const ScopedEnvironment stateHome("XDG_STATE_HOME", state.Path());
    const auto dac = kernel->PlugNew();
    Build();
    // Returns "none" when the journal holds no run; otherwise the first run's state name, a space,
    // and the program that settled it, or an empty name while it is unsettled, which gives
    // "pending " with a trailing space.
    const auto lastRun = []
    {
        const UpdateHistory history = UpdateHistory::Read(UpdateJournal::ForCurrentUser());
        return history.Runs().empty()
                   ? std::string("none")
                   : UpdateHistory::StateName(history.Runs()[0].state) + std::string(" ") +
                         (history.Runs()[0].settled ? history.Runs()[0].settled->program
                                                    : std::string());
    };
    struct Case
    {
        bool keepOld;
        const char* firmware;
        const char* settled;
    };
    std::size_t boxes = 0;
    // The DAC that keeps its old firmware comes first, and the one that takes the new image
    // second, on the same DAC and journal.
    for (const Case& test : {Case{true, "1.0.4", "not-taken vuxa-zp33-updater"},
                             Case{false, "1.0.5", "confirmed vuxa-zp33-updater"}})
    {
        SCOPED_TRACE(test.settled);
        if (test.keepOld)
            kernel->KeepOldFirmware(dac);
        PressUpdate();
        ASSERT_EQ(answerer.boxes().size(), ++boxes);
        EXPECT_EQ(
            answerer.boxes().back().description,
            ModalAnswerer::Describe("System Update Finished", "Please reconnect VUXA USBDAC."));
        // Right after the update the run is still pending and nobody has settled it.
        EXPECT_EQ(lastRun(), "pending ");
        Unplug(dac);
        Replug(dac);
        EXPECT_EQ(FirmwareText(), test.firmware);
        EXPECT_EQ(lastRun(), test.settled);
        // Settling the journal on replug adds no box.
        EXPECT_EQ(answerer.boxes().size(), boxes);
    }
    EXPECT_EQ(UpdateJournal::ForCurrentUser().Read().lines.size(), 6u);
}

TEST_F(DriverInfoTabTest, FailedUpdateShowsTheEngineText)
{
    const auto dac = kernel->PlugNew();
    Build();
    // The simulated DAC drops off at block 100 of the transfer, so the update fails partway and
    // the kernel records it as Interrupted.
    kernel->UnplugAtBlock(dac, 100);

    PressUpdate();

    ASSERT_EQ(answerer.boxes().size(), 1u);
    const auto& box = answerer.boxes()[0];
    EXPECT_EQ(box.description,
              ModalAnswerer::Describe("Error", " Update failed (Error on update process).\n"
                                               " Please reconnect VUXA USBDAC and retry again."));
    EXPECT_EQ(box.buttonText, "Close");
    EXPECT_EQ(box.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(kernel->GetStatus(dac)->lastOutcome, sim::UpdateOutcome::Interrupted);
    EXPECT_EQ(FirmwareText(), "-.-.-");
}

TEST_F(DriverInfoTabTest, UpdateWhileAnotherProgramWritesTheDacTellsToWaitAndKeepItConnected)
{
    const auto dac = kernel->PlugNew(); // runs 1.0.4, stopped
    Build();
    // The rival's steps come from a firmware image built by the simulator, so they form a complete
    // update that the rival can finish later.
    const std::vector<UpdateStep> steps = UpdateSequence(sim::MakeFirmwareImage(0x15));
    RivalUpdater rival(*kernel);
    // The other program is in the middle of its transfer.
    ASSERT_TRUE(rival.Send(steps, 0, steps.size() / 2));

    // Pressed while the rival's transfer is half done; the box that follows is the busy warning,
    // not an update of our own.
    PressUpdate();

    ASSERT_EQ(answerer.boxes().size(), 1u);
    const auto& box = answerer.boxes()[0];
    EXPECT_EQ(box.title, "System Update");
    EXPECT_EQ(box.description,
              ModalAnswerer::Describe("System Update",
                                      "Another program is updating VUXA USBDAC. Please wait until "
                                      "it has finished and keep VUXA USBDAC connected."));
    EXPECT_EQ(box.buttonText, "OK");
    EXPECT_EQ(box.icon, juce::MessageBoxIconType::WarningIcon);
    // The Update button stays enabled, as always.
    EXPECT_TRUE(Child<juce::TextButton>(*panel, UpdateButtonIndex).isEnabled());

    // The other program's write goes on untouched and commits.
    ASSERT_TRUE(rival.Send(steps, steps.size() / 2, steps.size()));
    // The second half goes through and commits, which shows that the press left the rival's
    // transfer untouched.
    EXPECT_EQ(kernel->GetStatus(dac)->lastOutcome, sim::UpdateOutcome::Committed);
}

// The power supply decides after the state and the file, before the progress window opens:
// on a battery below 10 % the box tells why and nothing reaches the DAC; on a battery above
// it, on mains, and with a bus that never answers the update runs.
TEST_F(DriverInfoTabTest, OnALowBatteryTheBoxComesBeforeTheProgressWindowAndNothingIsSent)
{
    if (const std::string missing = StandInUPower::Unavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    const auto dac = kernel->PlugNew();
    Build();
    // Counts data-byte messages and update-ready commands in the call log; a count of 0 means no
    // part of an update reached the DAC.
    const auto updateMessages = [this]
    {
        int count = 0;
        for (const sim::CallRecord& call : kernel->GetCallLog())
            count += call.messageType == protocol::kMessageDataByte ||
                             (call.messageType == protocol::kMessageCommand &&
                              call.bodyByte0 == protocol::kCommandUpdateReady)
                         ? 1
                         : 0;
        return count;
    };

    const struct
    {
        const char* name;
        PrivateSystemBus::Kind bus;
        std::optional<StandInUPower::Supply> supply;
        bool refused;
    } cases[] = {
        {"on battery at 5 %", PrivateSystemBus::Kind::Daemon, StandInUPower::Supply{true, 2, 5.0},
         true},
        {"on battery at 50 %", PrivateSystemBus::Kind::Daemon, StandInUPower::Supply{true, 2, 50.0},
         false},
        {"on mains at 5 %", PrivateSystemBus::Kind::Daemon, StandInUPower::Supply{false, 2, 5.0},
         false},
        {"a bus that never answers", PrivateSystemBus::Kind::Mute, std::nullopt, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own private bus: a Daemon bus that answers, or a Mute bus that never
        // does.
        PrivateSystemBus bus(c.bus);
        ASSERT_TRUE(bus.IsValid());
        std::unique_ptr<StandInUPower> upower;
        // The mute-bus case has no supply, so no power service is registered on that bus.
        if (c.supply)
        {
            upower = std::make_unique<StandInUPower>(bus, *c.supply);
            ASSERT_TRUE(upower->IsValid());
        }
        // A DAC fresh from its plug-in, whatever the case before wrote into it.
        Unplug(dac);
        Replug(dac);
        // The log is cleared after the replug, so the count covers only this press.
        kernel->ClearCallLog();
        const auto progressBefore = answerer.progressWindows().size();

        PressUpdate();

        const auto& box = answerer.boxes().back();
        if (c.refused)
        {
            EXPECT_EQ(box.description,
                      ModalAnswerer::Describe(
                          "System Update", SystemUpdateFlow::LowBatteryText(c.supply->percentage)));
            EXPECT_EQ(box.buttonText, "OK");
            EXPECT_EQ(box.icon, juce::MessageBoxIconType::WarningIcon);
            EXPECT_EQ(answerer.progressWindows().size(), progressBefore);
            EXPECT_EQ(updateMessages(), 0);
            // Kept in the journal as a refused run, with the text the box showed.
            const UpdateHistory history = UpdateHistory::Read(UpdateJournal::ForCurrentUser());
            // The refused run is read back from the journal, and the message it ended with must be
            // the text the box showed.
            ASSERT_FALSE(history.Runs().empty());
            const UpdateHistory::Run& run = history.Runs().front();
            EXPECT_EQ(run.outcome, UpdateHistory::Outcome::Refused);
            EXPECT_EQ(run.First().program, "vuxa-zp33-updater");
            ASSERT_TRUE(run.ended.has_value());
            EXPECT_EQ(run.ended->message,
                      SystemUpdateFlow::LowBatteryText(c.supply->percentage).toStdString());
        }
        else
        {
            // Above 10 %, on mains, and with a silent bus, the update runs to the finished box,
            // and update messages reach the DAC.
            EXPECT_EQ(box.title, "System Update Finished");
            EXPECT_GT(updateMessages(), 0);
        }
    }
}
