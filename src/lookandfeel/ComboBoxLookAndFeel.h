#pragma once

#include "lookandfeel/DefaultLookAndFeel.h"

#include <map>

namespace Vellorin
{

// A look for combo boxes whose text and menu use one font height and whose arrow is the
// "comboOpen" picture painted as a mask. One instance is shared per exact font height;
// the shutdown pass deletes them, and a deleted look leaves the map.
class ComboBoxLookAndFeel : public DefaultLookAndFeel, public juce::DeletedAtShutdown
{
public:
    explicit ComboBoxLookAndFeel(float fontHeight);
    ~ComboBoxLookAndFeel() override;

    // The instance for exactly this font height, created on first request.
    static ComboBoxLookAndFeel* getInstance(float fontHeight);
    // The instance for the combo-box font height that the current default look gives box.
    static ComboBoxLookAndFeel* getInstance(juce::ComboBox* box);

    static void applyTo(juce::ComboBox* box);
    static void applyTo(juce::ComboBox* box, float fontHeight);

    // Number of shared instances that currently exist.
    static size_t getNumInstances() { return m_instances.size(); }

    float getFontHeight() const { return m_fontHeight; }
    const juce::Image& getArrowImage() const { return m_arrowImage; }

    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool separator, int standardItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool buttonPressed, int buttonX,
                      int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;

private:
    static inline std::map<float, ComboBoxLookAndFeel*> m_instances;

    float m_fontHeight;
    juce::Image m_arrowImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ComboBoxLookAndFeel)
};

} // namespace Vellorin
