#pragma once

#include "app/CallbackGate.h"
#include "device/CVavoduControlListener.h"
#include "update/CSpiUpdateListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CZQDacControl;
class CSpiUpdate;

// The DAC's signal mode and sample rate, with hidden choosers for rate, mode and buffer
// sizes. The main component keeps this panel hidden; it stays live and current all the same.
class SystemTabComponent : public juce::Component,
                           public CVavoduControlListener,
                           public CSpiUpdateListener,
                           public juce::ComboBox::Listener
{
public:
    SystemTabComponent();
    ~SystemTabComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void OnSampleRateChanged(unsigned long rate) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void OnSpiUpdateStateChanged() override;
    void OnSignalTypeChanged() override;

    // The text of a rate in Hz; empty for a rate without one.
    static juce::String GetSampleRateString(unsigned long rate);
    // The rate to show for a reported rate: DSD shows base rates as 64 times their value,
    // PCM shows DSD rates divided by 64.
    static unsigned long GetDisplaySampleRate(unsigned long rate, bool dsd);

    void UpdateComboBoxSampleRateList();
    void updateCurrentSampleRate(unsigned long rate);
    void updateCurrentSignalType(bool dsd);
    void UpdateSystemInformation();

private:
    // Reads rate and signal type, shows the mode, rebuilds the list and shows the rate.
    // Runs on the message thread or with the message-manager lock held.
    void ReadSystemInformation();
    void ShowModeText(const juce::String& text);
    void ShowSampleRateText(const juce::String& text);

    // Declared first so that it outlives everything a callback could touch.
    CallbackGate m_gate;

    CZQDacControl* dacControl = nullptr;
    CSpiUpdate* spiUpdate = nullptr;
    bool isDsd = false;

    std::unique_ptr<juce::ComboBox> sampleRateComboBox;
    std::unique_ptr<juce::Label> sampleRateCaption;
    std::unique_ptr<juce::Label> streamingBufferSizeCaption;
    std::unique_ptr<juce::ComboBox> streamingBufferSizeComboBox;
    std::unique_ptr<juce::ComboBox> asioBufferSizeComboBox;
    std::unique_ptr<juce::Label> asioBufferSizeCaption;
    std::unique_ptr<juce::Label> samplesCaption;
    std::unique_ptr<juce::Label> msCaption;
    std::unique_ptr<juce::Label> modeCaption;
    std::unique_ptr<juce::ComboBox> modeComboBox;
    std::unique_ptr<juce::Label> openBracketCaption;
    std::unique_ptr<juce::Label> closeBracketCaption;
    std::unique_ptr<juce::Label> asioBufferMsValue;
    std::unique_ptr<juce::Label> asioBufferSamplesValue;
    std::unique_ptr<juce::Label> sampleRateValue;
    std::unique_ptr<juce::Label> modeValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SystemTabComponent)
};
