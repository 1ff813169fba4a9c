#pragma once

#include "ProductInfo.h"
#include "app/CallbackGate.h"
#include "device/CVavoduControlListener.h"
#include "update/CSpiUpdateListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CZQDacControl;
class CSpiUpdate;

// The panel the user sees: driver and firmware versions and the Update button, which writes
// the shipped system file into the DAC behind the update runner's modal progress window.
class DriverInfoTabComponent : public juce::Component,
                               public CVavoduControlListener,
                               public CSpiUpdateListener,
                               public juce::Button::Listener
{
public:
    // The system file that ships in the application's resources folder.
    static constexpr const char* SystemFileName = ProductInfo::kSystemFileName;

    DriverInfoTabComponent();
    ~DriverInfoTabComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void OnSpiUpdateStateChanged() override;
    void OnDriverVersionChanged() override;

    // The start-up firmware read: shows the version and warns when the DAC cannot be read.
    void UpdateFirmwareVersion();
    // The Update action.
    void ProcessSystemUpdate();

    // "%d.%d.%d" of the driver's three version bytes, "-.-.-" when all are 0.
    static juce::String GetDriverVersionString(unsigned char a, unsigned char b, unsigned char c);
    // The firmware byte as high nibble, low nibble / 10, low nibble % 10; "-.-.-" for 0xFF,
    // 0xEE and 0x00.
    static juce::String GetFirmwareVersionString(unsigned char version);

    // Where ProcessSystemUpdate looks for the system file.
    static juce::File GetSystemFile();

private:
    // Two consecutive reads that agree, or 0 when 100 further reads each differed.
    unsigned char ReadStableFirmwareVersion() const;
    juce::String ReadDriverVersionString() const;
    void RefreshVersions();
    // Settles the update journal's open runs of the current DAC, seen answering version.
    void SettleJournal(unsigned char version) const;

    // Declared first so that it outlives everything a callback could touch.
    CallbackGate m_gate;

    CZQDacControl* dacControl = nullptr;
    CSpiUpdate* spiUpdate = nullptr;

    std::unique_ptr<juce::Label> driverVersionCaption;
    std::unique_ptr<juce::TextButton> updateButton;
    std::unique_ptr<juce::Label> firmwareVersionCaption;
    std::unique_ptr<juce::Label> firmwareVersionValue;
    std::unique_ptr<juce::Label> driverVersionValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DriverInfoTabComponent)
};
