#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace Vellorin
{

// Six state colours of one interactive widget and the rule that picks one of them.
// Index order: off normal, off over, off pressed, on normal, on over, on pressed.
class ControlColourSet : public juce::ChangeBroadcaster
{
public:
    ControlColourSet(unsigned int offNormal, unsigned int offOver, unsigned int offPressed,
                     unsigned int onNormal, unsigned int onOver, unsigned int onPressed);
    ~ControlColourSet() override = default;

    // Makes the chosen colour current on g. Pressed wins over mouse-over; a disabled widget
    // uses its normal colour at 0.66 of the given opacity. The stored alpha is replaced.
    void apply(bool on, bool pressed, bool over, bool enabled, juce::Graphics& g,
               float alpha) const;

    // The same with pressed, over and enabled read from the component.
    void apply(bool on, const juce::Component* component, juce::Graphics& g, float alpha) const;

    // The colour that apply() makes current, for callers that need it as a value.
    juce::Colour choose(bool on, bool pressed, bool over, bool enabled, float alpha) const;

private:
    std::array<juce::Colour, 6> m_colours;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ControlColourSet)
};

} // namespace Vellorin
