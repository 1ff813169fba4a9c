#pragma once

#include "app/CallbackGate.h"
#include "device/CVavoduControlListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CZQDacControl;
class DriverInfoTabComponent;
class SystemTabComponent;

// The main window's content: the visible Driver Info panel, the hidden System panel at the
// same place, and a one-line box with the DAC's streaming state.
class MainComponent : public juce::Component, public CVavoduControlListener
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void OnStreamingStateChanged(eVavoduStreamingState state) override;

    // The word shown for a streaming state; values outside the known range read
    // "Unsupported".
    static juce::String GetStreamingStateString(int state);

private:
    // Declared first so that it outlives everything a callback could touch.
    CallbackGate m_gate;

    CZQDacControl* dacControl = nullptr;
    std::unique_ptr<DriverInfoTabComponent> driverInfoTab;
    std::unique_ptr<SystemTabComponent> systemTab;
    std::unique_ptr<juce::TextEditor> streamingStateEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
