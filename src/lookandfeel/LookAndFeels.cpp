#include "lookandfeel/LookAndFeels.h"

namespace Vellorin
{

LookAndFeels* LookAndFeels::getInstance()
{
    if (_singletonInstance == nullptr)
    {
        // The destructor hands the default look back to the desktop. JUCE's shutdown pass
        // deletes in the reverse order of creation, so the desktop is made first: it then
        // outlives this object there, instead of being made again (and leaked) by it.
        juce::Desktop::getInstance();
        _singletonInstance = new LookAndFeels(); // owned by the shutdown pass
    }
    return _singletonInstance;
}

LookAndFeels::LookAndFeels()
    : m_defaultLookAndFeel(std::make_unique<DefaultLookAndFeel>()),
      m_sliderLookAndFeel(std::make_unique<SliderLookAndFeel>()),
      m_radioButtonLookAndFeel(std::make_unique<RadioButtonLookAndFeel>())
{
}

LookAndFeels::~LookAndFeels()
{
    // Components without a look of their own must never see a deleted default.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    m_defaultLookAndFeel.reset();
    m_sliderLookAndFeel.reset();
    m_radioButtonLookAndFeel.reset();
    if (_singletonInstance == this)
        _singletonInstance = nullptr;
}

void LookAndFeels::initialize()
{
    juce::LookAndFeel::setDefaultLookAndFeel(m_defaultLookAndFeel.get());
}

ComboBoxLookAndFeel* LookAndFeels::getComboBoxLookAndFeel(juce::ComboBox* box)
{
    return ComboBoxLookAndFeel::getInstance(box);
}

ComboBoxLookAndFeel* LookAndFeels::getComboBoxLookAndFeel(float fontHeight)
{
    return ComboBoxLookAndFeel::getInstance(fontHeight);
}

} // namespace Vellorin
