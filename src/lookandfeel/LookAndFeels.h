#pragma once

#include "lookandfeel/ComboBoxLookAndFeel.h"
#include "lookandfeel/DefaultLookAndFeel.h"
#include "lookandfeel/RadioButtonLookAndFeel.h"
#include "lookandfeel/SliderLookAndFeel.h"

#include <memory>

namespace Vellorin
{

// The process-wide owner of the application's looks. initialize() installs the default
// look as JUCE's default; the shutdown pass deletes the registry, which first gives JUCE
// back its own default look and only then deletes the looks.
class LookAndFeels : public juce::DeletedAtShutdown
{
public:
    static LookAndFeels* getInstance();
    // The registry if it exists; never creates one (the shutdown pass may have deleted it).
    static LookAndFeels* getInstanceWithoutCreating() { return _singletonInstance; }

    LookAndFeels();
    ~LookAndFeels() override;

    void initialize();

    ComboBoxLookAndFeel* getComboBoxLookAndFeel(juce::ComboBox* box);
    ComboBoxLookAndFeel* getComboBoxLookAndFeel(float fontHeight);

    DefaultLookAndFeel* getDefaultLookAndFeel() const { return m_defaultLookAndFeel.get(); }
    SliderLookAndFeel* getSliderLookAndFeel() const { return m_sliderLookAndFeel.get(); }
    RadioButtonLookAndFeel* getRadioButtonLookAndFeel() const
    {
        return m_radioButtonLookAndFeel.get();
    }

private:
    static inline LookAndFeels* _singletonInstance = nullptr;

    std::unique_ptr<DefaultLookAndFeel> m_defaultLookAndFeel;
    std::unique_ptr<SliderLookAndFeel> m_sliderLookAndFeel;
    std::unique_ptr<RadioButtonLookAndFeel> m_radioButtonLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LookAndFeels)
};

} // namespace Vellorin
