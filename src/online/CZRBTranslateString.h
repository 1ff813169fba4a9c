#pragma once

#include <juce_core/juce_core.h>

class CZRBTranslateString
{
public:
    CZRBTranslateString() = delete;

    // The address without its leading "scheme://" ("http://host/a" -> "host/a"); an address
    // without a scheme comes back unchanged.
    static juce::String removeSchemeFromURL(const juce::String& url);
};
