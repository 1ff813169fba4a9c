/*
 * Shares one combo-box look per font height through a static map. getInstance finds or creates the
 * entry, applyTo installs it on a box, and the destructor removes the entry it belongs to. The
 * look draws box text and popup menus at its stored height and centres the arrow picture on the
 * button, falling back to the base drawing when the picture does not fit.
 */
#include "lookandfeel/ComboBoxLookAndFeel.h"

#include "lookandfeel/ImageResource.h"

#include <cmath>

namespace Vellorin
{

ComboBoxLookAndFeel::ComboBoxLookAndFeel(float fontHeight)
    : m_fontHeight(fontHeight),
      m_arrowImage(ImageResource::getInstance()->getImage(ImageId::comboOpen))
{
    // With a fully transparent background, the fillAll in drawComboBox leaves whatever is behind
    // the box visible.
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0x00000000));
}

ComboBoxLookAndFeel::~ComboBoxLookAndFeel()
{
    const auto found = m_instances.find(m_fontHeight);
    // Only an entry pointing at this object is erased. A look built directly for a height that is
    // already mapped leaves that map entry alone.
    if (found != m_instances.end() && found->second == this)
        m_instances.erase(found);
}

ComboBoxLookAndFeel* ComboBoxLookAndFeel::getInstance(float fontHeight)
{
    // Keys are exact floats, so 14.0f and 14.0001f get separate instances.
    const auto found = m_instances.find(fontHeight);
    if (found != m_instances.end())
        return found->second;

    auto* look = new ComboBoxLookAndFeel(fontHeight); // owned by the shutdown pass
    m_instances.emplace(fontHeight, look);
    return look;
}

ComboBoxLookAndFeel* ComboBoxLookAndFeel::getInstance(juce::ComboBox* box)
{
    // The height comes from the default look, not from the look already set on box.
    const juce::Font font = juce::LookAndFeel::getDefaultLookAndFeel().getComboBoxFont(*box);
    return getInstance(font.getHeight());
}

void ComboBoxLookAndFeel::applyTo(juce::ComboBox* box)
{
    box->setLookAndFeel(getInstance(box));
}

void ComboBoxLookAndFeel::applyTo(juce::ComboBox* box, float fontHeight)
{
    box->setLookAndFeel(getInstance(fontHeight));
}

juce::Font ComboBoxLookAndFeel::getPopupMenuFont()
{
    return juce::Font(m_fontHeight, juce::Font::plain);
}

juce::Font ComboBoxLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return juce::Font(m_fontHeight, juce::Font::plain);
}

void ComboBoxLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool separator,
                                                    int standardItemHeight, int& idealWidth,
                                                    int& idealHeight)
{
    if (separator)
    {
        idealWidth = 50;
        idealHeight = standardItemHeight > 0 ? standardItemHeight / 2 : 10;
        return;
    }

    juce::Font font = getPopupMenuFont();
    // Text may be at most three pixels taller than the standard row. With 20 the font is capped at
    // 23, giving an ideal height of nearbyint(23 * 1.3) = 30.
    if (standardItemHeight > 0 && font.getHeight() > float(standardItemHeight + 3))
        font.setHeight(float(standardItemHeight + 3));

    idealHeight = static_cast<int>(std::nearbyint(font.getHeight() * 1.3f));
    idealWidth = font.getStringWidth(text) + 2 * idealHeight;
}

void ComboBoxLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool buttonPressed,
                                       int buttonX, int buttonY, int buttonW, int buttonH,
                                       juce::ComboBox& box)
{
    // A picture larger than the whole box in either direction gives the base class triangle
    // instead.
    if (m_arrowImage.getWidth() > width || m_arrowImage.getHeight() > height)
    {
        DefaultLookAndFeel::drawComboBox(g, width, height, buttonPressed, buttonX, buttonY, buttonW,
                                         buttonH, box);
        return;
    }

    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));
    if (const auto* set = getColourSet(0))
        set->apply(false, buttonPressed, box.isMouseOver(false), box.isEnabled(), g, 1.0f);

    // A null picture draws nothing here: the box then shows only its background.
    g.drawImageAt(m_arrowImage, buttonX + (buttonW - m_arrowImage.getWidth()) / 2,
                  buttonY + (buttonH - m_arrowImage.getHeight()) / 2, true);
}

} // namespace Vellorin
