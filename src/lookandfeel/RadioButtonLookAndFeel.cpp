/*
 * Draws an outlined ring in white, or light grey when disabled, then a filled inner disc coloured
 * by colour set 0's state for ticked.
 */
#include "lookandfeel/RadioButtonLookAndFeel.h"

namespace Vellorin
{

void RadioButtonLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x,
                                         float y, float w, float, bool ticked, bool enabled, bool,
                                         bool)
{
    g.setColour(enabled ? juce::Colour(0xffffffff) : juce::Colours::lightgrey);
    const float left = x + 0.2f * w;
    const float top = y + 0.2f * w;
    const float diameter = 0.6f * w;
    g.drawEllipse(left, top, diameter, diameter, 2.0f);

    if (const auto* set = getColourSet(0))
        set->apply(ticked, &component, g, 1.0f);
    // The disc is inset by 3 on each side; for example, w 20 gives a 12-wide ring and a 6-wide
    // disc.
    g.fillEllipse(left + 3.0f, top + 3.0f, diameter - 6.0f, diameter - 6.0f);
}

} // namespace Vellorin
