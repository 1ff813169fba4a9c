/*
 * Holds six colours for a widget's off and on states and picks one from its on, pressed, over and
 * enabled flags, scaling the opacity down when the widget is disabled.
 */
#include "lookandfeel/ControlColourSet.h"

namespace Vellorin
{

ControlColourSet::ControlColourSet(unsigned int offNormal, unsigned int offOver,
                                   unsigned int offPressed, unsigned int onNormal,
                                   unsigned int onOver, unsigned int onPressed)
    : m_colours{juce::Colour(offNormal), juce::Colour(offOver), juce::Colour(offPressed),
                juce::Colour(onNormal),  juce::Colour(onOver),  juce::Colour(onPressed)}
{
}

juce::Colour ControlColourSet::choose(bool on, bool pressed, bool over, bool enabled,
                                      float alpha) const
{
    // State 0 is normal, 1 over and 2 pressed, and a disabled widget stays at 0. Being on adds 3,
    // so on, over and enabled gives index 4, the on-over colour.
    int state = 0;
    if (enabled)
    {
        if (pressed)
            state = 2;
        else if (over)
            state = 1;
    }
    const int index = on ? state + 3 : state;
    // Enabled at alpha 1.0 gives full opacity, disabled gives 0.66.
    const float opacity = enabled ? alpha : alpha * 0.66f;
    return m_colours[static_cast<size_t>(index)].withAlpha(opacity);
}

void ControlColourSet::apply(bool on, bool pressed, bool over, bool enabled, juce::Graphics& g,
                             float alpha) const
{
    g.setColour(choose(on, pressed, over, enabled, alpha));
}

void ControlColourSet::apply(bool on, const juce::Component* component, juce::Graphics& g,
                             float alpha) const
{
    apply(on, component->isMouseButtonDown(), component->isMouseOver(false), component->isEnabled(),
          g, alpha);
}

} // namespace Vellorin
