#include "app/DisplayCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
juce::String Message(const juce::String& displayName)
{
    const juce::String what = displayName.isEmpty() ? juce::String("no display, DISPLAY is not set")
                                                    : "cannot open display " + displayName;
    return "vuxa-zp33-updater: " + what + "; vuxa-zp33ctl does the same job in a terminal";
}
} // namespace

std::optional<juce::String> DisplayCheck::Problem()
{
    const char* const variable = std::getenv("DISPLAY");
    const juce::String name =
        variable != nullptr ? juce::String::fromUTF8(variable) : juce::String();
#if JUCE_LINUX || JUCE_BSD
    // Without DISPLAY the framework would try ":0.0", which may belong to another session: a
    // program that was given no display does not pick one.
    if (name.isEmpty())
        return Message(name);
#endif
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return Message(name);
    return std::nullopt;
}
