/*
 * Builds the version panel and its Update action. The constructor fills the labels, reads the
 * driver and firmware versions from the shared DAC control, and only then joins the DAC control's
 * and the SPI updater's listener lists, so callbacks find every label in place. Worker-thread
 * callbacks enter through m_gate, which the destructor closes before leaving both lists. Each
 * firmware read also settles the update journal for the current DAC. The Update button runs
 * SystemUpdateFlow's decision and pre-start check, records refusals, and runs the updater while an
 * update is marked in progress; afterwards it either quits or shows the outcome.
 */
#include "app/DriverInfoTabComponent.h"

#include "app/Application.h"
#include "device/CZQDacControlSingleton.h"
#include "protocol/DacProtocol.h"
#include "update/CSpiUpdate.h"
#include "update/SystemUpdateFlow.h"
#include "update/SystemUpdater.h"
#include "update/UpdateJournalObserver.h"
#include "update/UpdateRecorder.h"
#include "update/UpdateRun.h"
#include "update/UpdateSettlement.h"

#include <cstring>
#include <iostream>

namespace
{
// Sentinel bytes that ReadStableFirmwareVersion can return instead of a version;
// UpdateFirmwareVersion shows a different warning for each.
constexpr unsigned char FirmwareReconnect = protocol::kFirmwareRebooting;
constexpr unsigned char FirmwareUnreadable = protocol::kFirmwareUnreadable;

// The label is added to parent as a child, but the returned unique_ptr owns it, which is why the
// destructor resets every label.
std::unique_ptr<juce::Label> makeLabel(juce::Component& parent, const juce::String& text)
{
    auto label = std::make_unique<juce::Label>("new label", text);
    parent.addAndMakeVisible(*label);
    label->setFont(juce::Font(15.0f, juce::Font::plain));
    label->setJustificationType(juce::Justification::centredLeft);
    label->setEditable(false, false, false);
    label->setColour(juce::Label::textColourId, juce::Colours::white);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    return label;
}

void showWarning(const juce::String& title, const juce::String& message, const juce::String& button)
{
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message,
                                      button);
}

// Information maps to the info icon; every other icon value maps to a warning.
void showMessage(const SystemUpdateFlow::Message& message)
{
    const auto icon = message.icon == SystemUpdateFlow::Message::Icon::Information
                          ? juce::MessageBoxIconType::InfoIcon
                          : juce::MessageBoxIconType::WarningIcon;
    juce::AlertWindow::showMessageBox(icon, message.title, message.text, message.button);
}
} // namespace

DriverInfoTabComponent::DriverInfoTabComponent()
{
    driverVersionCaption = makeLabel(*this, "Driver Version");

    updateButton = std::make_unique<juce::TextButton>("new button");
    addAndMakeVisible(*updateButton);
    updateButton->setTooltip({});
    updateButton->setButtonText("Update");
    updateButton->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight |
                                    juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    updateButton->addListener(this);
    updateButton->setColour(juce::TextButton::buttonColourId, juce::Colour(0xFF1A1A1A));
    updateButton->setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xFF1A1A1A));
    updateButton->setColour(juce::TextButton::textColourOnId, juce::Colour(0xFF5AC4F1));
    // Reached by Tab, which shows the look's focus ring; a click takes no focus, so it leaves
    // no ring behind.
    updateButton->setMouseClickGrabsKeyboardFocus(false);
    updateButton->setHasFocusOutline(true);

    firmwareVersionCaption = makeLabel(*this, "Firmware Version");
    firmwareVersionValue = makeLabel(*this, "0.00");
    driverVersionValue = makeLabel(*this, "0.00");

    setSize(500, 300);

    // The singleton is shared and not owned, so the destructor only unregisters from it.
    dacControl = CZQDacControlSingleton::GetInstance();
    UpdateFirmwareVersion();
    driverVersionValue->setText(ReadDriverVersionString(), juce::dontSendNotification);
    dacControl->AddListener(this);

    spiUpdate = CSpiUpdate::GetInstance();
    spiUpdate->AddListener(this);
}

// Closing first makes any later or waiting callback find the gate shut and return without touching
// the labels. Only then are the lists left and the labels destroyed.
DriverInfoTabComponent::~DriverInfoTabComponent()
{
    // No callback may be inside, or still waiting to come in, once the lists are left.
    m_gate.close();
    spiUpdate->RemoveListener(this);
    dacControl->RemoveListener(this);

    driverVersionCaption = nullptr;
    updateButton = nullptr;
    firmwareVersionCaption = nullptr;
    firmwareVersionValue = nullptr;
    driverVersionValue = nullptr;
}

void DriverInfoTabComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF333333));
}

void DriverInfoTabComponent::resized()
{
    // The value column starts at x 224 and is 50 wide, ending at 274, so the Update button at 276
    // sits 2 pixels to the right of the firmware value on the same row.
    driverVersionCaption->setBounds(24, 24, 168, 24);
    updateButton->setBounds(276, 53, 64, 24);
    firmwareVersionCaption->setBounds(24, 53, 168, 24);
    firmwareVersionValue->setBounds(224, 53, 50, 24);
    driverVersionValue->setBounds(224, 24, 50, 24);
}

void DriverInfoTabComponent::buttonClicked(juce::Button* button)
{
    if (button == updateButton.get())
        ProcessSystemUpdate();
}

// A change in update state reuses the version refresh, so it also enters through the gate.
void DriverInfoTabComponent::OnSpiUpdateStateChanged()
{
    OnDriverVersionChanged();
}

void DriverInfoTabComponent::OnDriverVersionChanged()
{
    // The pass is held for the whole body. If the gate is closed, the loop is quitting or the
    // calling thread is told to exit, the pass is not open and nothing is touched.
    const CallbackGate::Pass pass(m_gate);
    if (!pass.isOpen())
        return;
    RefreshVersions();
}

void DriverInfoTabComponent::RefreshVersions()
{
    // The same firmware byte is shown and passed to the journal, so what is displayed and what
    // settles the runs cannot differ.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    driverVersionValue->setText(ReadDriverVersionString(), juce::dontSendNotification);
    const auto version = ReadStableFirmwareVersion();
    firmwareVersionValue->setText(GetFirmwareVersionString(version), juce::dontSendNotification);
    SettleJournal(version);
}

void DriverInfoTabComponent::SettleJournal(unsigned char version) const
{
    // The journal alone: what the DAC runs now settles its open update runs, without a box.
    const VavoduDeviceID id = dacControl->GetCurrentDeviceID();
    // The serial field is fixed-length and need not be NUL-terminated; strnlen stops at
    // kSerialLength. An empty serial means no DAC is identified, so nothing is settled.
    const std::string serial(id.mSerial, strnlen(id.mSerial, VavoduDeviceID::kSerialLength));
    if (serial.empty())
        return;
    const UpdateSettlement::Result settled = UpdateSettlement::Settle(
        UpdateJournal::ForCurrentUser(),
        UpdateJournalObserver::ProgramName(UpdateRun::Program::Window), serial, version);
    // A journal error is only printed; the versions stay shown.
    if (!settled.error.empty())
        std::cerr << UpdateJournalObserver::ProgramName(UpdateRun::Program::Window)
                  << ": warning: " << settled.error << std::endl;
}

void DriverInfoTabComponent::UpdateFirmwareVersion()
{
    // Takes the message-manager lock before the label and the message boxes are used.
    const juce::MessageManagerLock lock;

    const auto version = ReadStableFirmwareVersion();
    // Only the two sentinels warn; the label is updated either way, with the text for whatever
    // byte was read.
    if (version == FirmwareReconnect)
        showWarning("Error", "Please reconnect VUXA USBDAC.", "Close");
    else if (version == FirmwareUnreadable)
        showWarning("Error", "VUXA USBDAC Connection Error.", "Close");

    firmwareVersionValue->setText(GetFirmwareVersionString(version), juce::dontSendNotification);
    SettleJournal(version);
}

void DriverInfoTabComponent::ProcessSystemUpdate()
{
    const auto systemFile = GetSystemFile();
    const auto decision = SystemUpdateFlow::Decide(dacControl->GetStreamingState(), systemFile);
    // Any step other than Run ends here with the decision's own message.
    if (decision.step != SystemUpdateFlow::Step::Run)
    {
        showMessage(decision.message);
        return;
    }
    // The facts are gathered before the check so that a refusal can be recorded with the DAC's
    // serial and firmware before.
    const UpdateRun::Facts facts =
        UpdateRun::DescribeCurrentDac(*dacControl, systemFile, UpdateRun::Program::Window);
    // Before the progress window opens: a damaged shipped file, or a battery about to run out.
    // The refused run is kept in the journal; a journal that cannot be written changes nothing.
    if (const auto refusal = SystemUpdateFlow::CheckBeforeStart(systemFile))
    {
        UpdateRecorder(UpdateJournalObserver::ProgramName(facts.program))
            .Refused(facts.serial, facts.firmwareBefore, systemFile,
                     refusal->message.text.toStdString());
        showMessage(refusal->message);
        return;
    }

    SystemUpdater updater(facts);
    bool quitRequested = false;
    {
        // Scoped around runThread: quit requests made during the run are deferred. The flag is
        // read before the marker's destructor ends the update.
        const Application::UpdateInProgress update;
        // Priority 5, the middle of the old 0-10 scale.
        updater.runThread(juce::Thread::Priority::normal);
        quitRequested = update.quitRequested();
    }

    // A quit asked for during the update happens now that it has ended, without a box.
    if (quitRequested || juce::MessageManager::getInstance()->hasStopMessageBeenSent())
    {
        Application::quitAfterModalLoop();
        return;
    }

    // The outcome comes from the error text and failure that the SPI updater kept from the run.
    showMessage(SystemUpdateFlow::Outcome(spiUpdate->m_strErrorMessage, spiUpdate->m_failure));
}

juce::String DriverInfoTabComponent::GetDriverVersionString(unsigned char a, unsigned char b,
                                                            unsigned char c)
{
    return protocol::DriverVersionText(a, b, c);
}

juce::String DriverInfoTabComponent::GetFirmwareVersionString(unsigned char version)
{
    return protocol::FirmwareVersionText(version);
}

juce::File DriverInfoTabComponent::GetSystemFile()
{
    return SystemUpdateFlow::ShippedSystemFile();
}

unsigned char DriverInfoTabComponent::ReadStableFirmwareVersion() const
{
    return SystemUpdateFlow::ReadStableFirmwareVersion(*dacControl);
}

juce::String DriverInfoTabComponent::ReadDriverVersionString() const
{
    // The bytes start at 0, so if the call sets nothing, the all-zero version is formatted.
    unsigned char a = 0, b = 0, c = 0;
    dacControl->GetCustomDriverVersion(a, b, c);
    return GetDriverVersionString(a, b, c);
}
