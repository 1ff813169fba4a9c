#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Vellorin
{

// A fixed palette of 16 track colours, kept for widgets that colour-code tracks.
class TrackColourPalette
{
public:
    static const juce::Colour Colours[16];
};

} // namespace Vellorin
