#include "app/DisplayCheck.h"

#include "support/TerminalText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

namespace
{
// The name as the user gave it, escaped for the terminal the line is printed on.
juce::String Message(const std::string& displayName)
{
    const juce::String what =
        displayName.empty() ? juce::String("no display, DISPLAY is not set")
                            : "cannot open display " +
                                  juce::String::fromUTF8(TerminalText::Escape(displayName).c_str());
    return "vuxa-zp33-updater: " + what + "; vuxa-zp33ctl does the same job in a terminal";
}
} // namespace

std::optional<juce::String> DisplayCheck::Problem()
{
    const char* const variable = std::getenv("DISPLAY");
    const std::string name = variable != nullptr ? variable : "";
#if JUCE_LINUX || JUCE_BSD
    // Without DISPLAY the framework would try ":0.0", which may belong to another session: a
    // program that was given no display does not pick one.
    if (name.empty())
        return Message(name);
#endif
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return Message(name);
    return std::nullopt;
}
