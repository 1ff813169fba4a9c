#pragma once

#include "lookandfeel/DefaultLookAndFeel.h"

namespace Vellorin
{

// Draws a toggle button's tick box as a round radio mark.
class RadioButtonLookAndFeel : public DefaultLookAndFeel
{
public:
    RadioButtonLookAndFeel() = default;

    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                     bool ticked, bool enabled, bool over, bool pressed) override;
};

} // namespace Vellorin
