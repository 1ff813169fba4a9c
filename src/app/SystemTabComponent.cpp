/*
 * Builds the panel's labels and choosers, fills them from the DAC control singleton and keeps them
 * current through the DAC and SPI update callbacks. Every display path ends in ShowModeText and
 * ShowSampleRateText, which write one text into a hidden chooser and into the visible label at its
 * place. isDsd is the shared state: it filters the rate list, decides how a reported rate is
 * converted for display and how a chooser index becomes a rate. The DAC and update callbacks pass
 * through m_gate, which the destructor closes before leaving the listener lists.
 */
#include "app/SystemTabComponent.h"

#include "device/CZQDacControlSingleton.h"
#include "lookandfeel/ComboBoxLookAndFeel.h"
#include "update/CSpiUpdate.h"

#include <vector>

namespace
{
// Base rates of the two modes; the DSD base is 64 times the PCM base (44100 × 64 = 2822400).
constexpr unsigned long PcmBaseRate = 44100;
constexpr unsigned long DsdBaseRate = 2822400;
// The highest rate offered in PCM; in DSD a reported rate at or below it is shown multiplied by
// DsdRateFactor.
constexpr unsigned long HighestPcmRate = 192000;
constexpr unsigned long DsdRate128 = 5644800;
constexpr int DsdRateFactor = 64;
// The value of GetSignalType that this panel reads as DSD; any other value reads as PCM.
constexpr int SignalTypeDsd = 1;
const juce::Colour ChooserBackground(0xFF1A1A1A);

// Every label is added visible and not editable; the TextEditor colours apply only to the editor a
// label would open.
std::unique_ptr<juce::Label> makeLabel(juce::Component& parent, const juce::String& text,
                                       float fontHeight, juce::Justification justification)
{
    auto label = std::make_unique<juce::Label>("new label", text);
    parent.addAndMakeVisible(*label);
    label->setFont(juce::Font(fontHeight, juce::Font::plain));
    label->setJustificationType(justification);
    label->setEditable(false, false, false);
    label->setColour(juce::Label::textColourId, juce::Colours::white);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    return label;
}

// Item ids start at 1 because a JUCE ComboBox keeps id 0 for no selection, so entry i of items
// gets id i + 1 at index i.
std::unique_ptr<juce::ComboBox> makeChooser(juce::Component& parent,
                                            juce::ComboBox::Listener& listener,
                                            const juce::StringArray& items)
{
    auto box = std::make_unique<juce::ComboBox>("new combo box");
    parent.addAndMakeVisible(*box);
    box->setEditableText(false);
    box->setJustificationType(juce::Justification::centredLeft);
    box->setTextWhenNothingSelected({});
    box->setTextWhenNoChoicesAvailable({});
    for (int i = 0; i < items.size(); ++i)
        box->addItem(items[i], i + 1);
    box->addListener(&listener);
    return box;
}
} // namespace

SystemTabComponent::SystemTabComponent()
{
    const auto left = juce::Justification::centredLeft;
    const auto right = juce::Justification::centredRight;

    sampleRateComboBox = makeChooser(*this, *this, {});
    sampleRateCaption = makeLabel(*this, "Sample Rate", 15.0f, left);
    streamingBufferSizeCaption = makeLabel(*this, "Streaming Buffer Size", 15.0f, left);
    streamingBufferSizeComboBox = makeChooser(
        *this, *this, {"Minimum", "ExtraSmall", "Small", "Large", "ExtraLarge", "Safe"});
    asioBufferSizeComboBox = makeChooser(*this, *this, {"Minimum", "Small", "Large", "Maximum"});
    asioBufferSizeCaption = makeLabel(*this, "Asio Buffer Size", 15.0f, left);
    samplesCaption = makeLabel(*this, "samples\n", 14.0f, left);
    msCaption = makeLabel(*this, "ms", 14.0f, left);
    modeCaption = makeLabel(*this, "Mode", 15.0f, left);
    modeComboBox = makeChooser(*this, *this, {"DSD", "PCM"});
    openBracketCaption = makeLabel(*this, "(", 14.0f, left);
    closeBracketCaption = makeLabel(*this, ")", 14.0f, left);
    asioBufferMsValue = makeLabel(*this, {}, 14.0f, right);
    asioBufferSamplesValue = makeLabel(*this, {}, 14.0f, right);
    sampleRateValue = makeLabel(*this, "-.--Hz", 15.0f, left);
    sampleRateValue->setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
    modeValue = makeLabel(*this, "PCM", 15.0f, left);
    modeValue->setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));

    for (auto* box : {sampleRateComboBox.get(), streamingBufferSizeComboBox.get(),
                      asioBufferSizeComboBox.get(), modeComboBox.get()})
        box->setColour(juce::ComboBox::backgroundColourId, ChooserBackground);

    setSize(500, 300);

    for (auto* box : {sampleRateComboBox.get(), streamingBufferSizeComboBox.get(),
                      asioBufferSizeComboBox.get(), modeComboBox.get()})
        Vellorin::ComboBoxLookAndFeel::applyTo(box);

    // Must be set before ReadSystemInformation, which reads the rate and signal type through it.
    dacControl = CZQDacControlSingleton::GetInstance();

    // DSD, item id 1, is disabled; the chooser itself is disabled and hidden, and modeValue shows
    // the mode in its place.
    modeComboBox->setItemEnabled(1, false);
    modeComboBox->setEnabled(false);
    modeComboBox->setVisible(false);
    modeValue->setVisible(true);

    ReadSystemInformation();

    sampleRateComboBox->setEnabled(false);
    sampleRateComboBox->setVisible(false);
    sampleRateValue->setVisible(true);

    for (juce::Component* hidden :
         {static_cast<juce::Component*>(streamingBufferSizeComboBox.get()),
          static_cast<juce::Component*>(asioBufferSizeComboBox.get()),
          static_cast<juce::Component*>(streamingBufferSizeCaption.get()),
          static_cast<juce::Component*>(asioBufferSizeCaption.get()),
          static_cast<juce::Component*>(samplesCaption.get()),
          static_cast<juce::Component*>(msCaption.get()),
          static_cast<juce::Component*>(openBracketCaption.get()),
          static_cast<juce::Component*>(closeBracketCaption.get()),
          static_cast<juce::Component*>(asioBufferMsValue.get()),
          static_cast<juce::Component*>(asioBufferSamplesValue.get())})
        hidden->setVisible(false);

    // Registered last, after every widget exists and the first reading is shown, so a DAC or
    // update callback never finds the panel half built.
    dacControl->AddListener(this);
    spiUpdate = CSpiUpdate::GetInstance();
    spiUpdate->AddListener(this);
}

SystemTabComponent::~SystemTabComponent()
{
    // No callback may be inside, or still waiting to come in, once the lists are left.
    m_gate.close();
    spiUpdate->RemoveListener(this);
    dacControl->RemoveListener(this);

    // The widgets are destroyed here, after the gate is closed and both listener lists are left,
    // in the order listed.
    sampleRateComboBox = nullptr;
    sampleRateCaption = nullptr;
    streamingBufferSizeCaption = nullptr;
    streamingBufferSizeComboBox = nullptr;
    asioBufferSizeComboBox = nullptr;
    asioBufferSizeCaption = nullptr;
    samplesCaption = nullptr;
    msCaption = nullptr;
    modeCaption = nullptr;
    modeComboBox = nullptr;
    openBracketCaption = nullptr;
    closeBracketCaption = nullptr;
    asioBufferMsValue = nullptr;
    asioBufferSamplesValue = nullptr;
    sampleRateValue = nullptr;
    modeValue = nullptr;
}

void SystemTabComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF333333));
}

// Each hidden chooser shares its bounds with the label shown in its place: the rate row at y 53,
// the mode row at y 24.
void SystemTabComponent::resized()
{
    sampleRateComboBox->setBounds(224, 53, 100, 24);
    sampleRateCaption->setBounds(24, 53, 168, 24);
    streamingBufferSizeCaption->setBounds(24, 97, 168, 24);
    streamingBufferSizeComboBox->setBounds(224, 97, 100, 24);
    asioBufferSizeComboBox->setBounds(224, 126, 100, 24);
    asioBufferSizeCaption->setBounds(24, 127, 168, 24);
    samplesCaption->setBounds(263, 149, 64, 24);
    msCaption->setBounds(174, 149, 32, 24);
    modeCaption->setBounds(24, 24, 168, 24);
    modeComboBox->setBounds(224, 24, 100, 24);
    openBracketCaption->setBounds(198, 149, 32, 24);
    closeBracketCaption->setBounds(314, 149, 32, 24);
    asioBufferMsValue->setBounds(118, 149, 56, 24);
    asioBufferSamplesValue->setBounds(206, 149, 56, 24);
    sampleRateValue->setBounds(224, 53, 100, 24);
    modeValue->setBounds(224, 24, 100, 24);
}

// Only the listed rates have text; 0 gives the placeholder and any other rate an empty string,
// which UpdateComboBoxSampleRateList uses to skip it.
juce::String SystemTabComponent::GetSampleRateString(unsigned long rate)
{
    switch (rate)
    {
    case 0:
        return "-.--Hz";
    case 44100:
        return "44.1kHz";
    case 48000:
        return "48kHz";
    case 88200:
        return "88.2kHz";
    case 96000:
        return "96kHz";
    case 176400:
        return "176.4kHz";
    case 192000:
        return "192kHz";
    case 2822400:
        return "2.8224MHz";
    case 5644800:
        return "5.6448MHz";
    default:
        return {};
    }
}

// Example: DSD with 88200 gives 88200 × 64 = 5644800; PCM with 5644800 gives 88200; a rate from
// 192001 to 2822399 passes unchanged in either mode.
unsigned long SystemTabComponent::GetDisplaySampleRate(unsigned long rate, bool dsd)
{
    if (dsd)
        return rate <= HighestPcmRate ? rate * DsdRateFactor : rate;
    return rate >= DsdBaseRate ? rate / DsdRateFactor : rate;
}

void SystemTabComponent::UpdateComboBoxSampleRateList()
{
    // No notification, so clearing the list does not reach comboBoxChanged and set a rate on the
    // DAC.
    sampleRateComboBox->clear(juce::dontSendNotification);

    std::vector<unsigned long> rates;
    dacControl->GetAvailableSampleRates(&rates);
    // An item's id is its position in the DAC's list plus 1, so the ids have gaps where rates are
    // skipped.
    for (size_t i = 0; i < rates.size(); ++i)
    {
        const auto rate = rates[i];
        // PCM keeps rates up to 192000 and DSD keeps rates from 2822400 up; rates without text are
        // dropped as well.
        if ((!isDsd && rate > HighestPcmRate) || (isDsd && rate < DsdBaseRate))
            continue;
        const auto text = GetSampleRateString(rate);
        if (text.isNotEmpty())
            sampleRateComboBox->addItem(text, static_cast<int>(i) + 1);
    }
}

void SystemTabComponent::updateCurrentSampleRate(unsigned long rate)
{
    ShowSampleRateText(GetSampleRateString(rate));
}

// Shows the new mode's base rate; OnSampleRateChanged then overwrites it with the reported rate.
void SystemTabComponent::updateCurrentSignalType(bool dsd)
{
    isDsd = dsd;
    ShowModeText(dsd ? "DSD" : "PCM");
    UpdateComboBoxSampleRateList();
    ShowSampleRateText(GetSampleRateString(dsd ? DsdBaseRate : PcmBaseRate));
}

void SystemTabComponent::UpdateSystemInformation()
{
    // Returns without touching the widgets once the destructor has closed the gate.
    const CallbackGate::Pass pass(m_gate);
    if (!pass.isOpen())
        return;
    ReadSystemInformation();
}

void SystemTabComponent::OnSampleRateChanged(unsigned long rate)
{
    const CallbackGate::Pass pass(m_gate);
    if (!pass.isOpen())
        return;
    // The signal type is read back from the DAC rather than taken from isDsd. Example: in PCM the
    // DAC reports 88200 with type DSD: the mode switches and 2.8224MHz is shown, then 88200 × 64
    // shows 5.6448MHz.
    const bool dsd = dacControl->GetSignalType() == SignalTypeDsd;
    if (dsd != isDsd)
        updateCurrentSignalType(dsd);
    updateCurrentSampleRate(GetDisplaySampleRate(rate, isDsd));
}

void SystemTabComponent::OnSignalTypeChanged()
{
    const CallbackGate::Pass pass(m_gate);
    if (!pass.isOpen())
        return;
    // Only a real change rebuilds the list and shows the new mode's base rate; the same type again
    // leaves the display as it is.
    const bool dsd = dacControl->GetSignalType() == SignalTypeDsd;
    if (dsd != isDsd)
        updateCurrentSignalType(dsd);
}

// Every update-state change re-reads the whole display through the gated UpdateSystemInformation.
void SystemTabComponent::OnSpiUpdateStateChanged()
{
    UpdateSystemInformation();
}

void SystemTabComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box == sampleRateComboBox.get())
    {
        // The selected index counts the shown items; in PCM it picks from this fixed table: index
        // 3 gives 96000, while no selection (-1) or an index past 5 gives 44100.
        static constexpr unsigned long PcmRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
        const int k = sampleRateComboBox->getSelectedItemIndex();
        unsigned long rate = 0;
        // In DSD index 1 gives 5644800 and any other index, or none, 2822400.
        if (isDsd)
            rate = k == 1 ? DsdRate128 : DsdBaseRate;
        else
            rate = (k >= 0 && k < 6) ? PcmRates[k] : PcmBaseRate;
        dacControl->SetSampleRate(rate);
        return;
    }

    if (box == modeComboBox.get())
    {
        // The DAC calls and widget writes below run under the message-manager lock.
        const juce::MessageManagerLock lock;
        isDsd = modeComboBox->getSelectedItemIndex() == 0;
        // In DSD the base rate is set before the type, in PCM the type before the base rate.
        if (isDsd)
        {
            dacControl->SetSampleRate(DsdBaseRate);
            dacControl->SetSignalType(CVavoduDeviceControlBase::eSignalTypeDSD);
        }
        else
        {
            dacControl->SetSignalType(CVavoduDeviceControlBase::eSignalTypePCM);
            dacControl->SetSampleRate(PcmBaseRate);
        }
        UpdateComboBoxSampleRateList();
        // The rate read back is shown as reported, without GetDisplaySampleRate.
        ShowSampleRateText(GetSampleRateString(dacControl->GetCurrentSampleRate()));
    }
    // The buffer-size choosers change nothing.
}

void SystemTabComponent::ReadSystemInformation()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    const auto rate = dacControl->GetCurrentSampleRate();
    isDsd = dacControl->GetSignalType() == SignalTypeDsd;
    ShowModeText(isDsd ? "DSD" : "PCM");
    UpdateComboBoxSampleRateList();
    ShowSampleRateText(GetSampleRateString(GetDisplaySampleRate(rate, isDsd)));
}

// Both the hidden chooser and the visible label get the text, so either shows the same mode;
// without notification comboBoxChanged does not run.
void SystemTabComponent::ShowModeText(const juce::String& text)
{
    modeComboBox->setText(text, juce::dontSendNotification);
    modeValue->setText(text, juce::dontSendNotification);
}

void SystemTabComponent::ShowSampleRateText(const juce::String& text)
{
    sampleRateComboBox->setText(text, juce::dontSendNotification);
    sampleRateValue->setText(text, juce::dontSendNotification);
}
