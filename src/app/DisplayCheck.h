#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Whether the window can be shown at all. A graphical program started without a display (over
// SSH, or with DISPLAY naming a server that is not there) must say so before it makes any
// window or message box: the framework lays a box out against the monitors, and there are none.
class DisplayCheck
{
public:
    // The one line to print when no display can be used (naming the display tried), or nothing
    // when one can. Opens the framework's connection to the display, which the window then uses.
    static std::optional<juce::String> Problem();
};
