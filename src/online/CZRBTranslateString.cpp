#include "online/CZRBTranslateString.h"

namespace
{
// A scheme is a letter followed by letters, digits, "+", "-" or ".".
bool isScheme(const juce::String& text)
{
    if (text.isEmpty() || !juce::CharacterFunctions::isLetter(text[0]))
        return false;
    return text.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}
} // namespace

juce::String CZRBTranslateString::removeSchemeFromURL(const juce::String& url)
{
    const int marker = url.indexOf("://");
    if (marker < 0 || !isScheme(url.substring(0, marker)))
        return url;
    return url.substring(marker + 3);
}
