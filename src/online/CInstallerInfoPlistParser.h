#pragma once

#include "online/CInfoPlistParser.h"

// Reads "<bundle>/Contents/Info.plist" of an application bundle.
class CInstallerInfoPlistParser : public CInfoPlistParser
{
public:
    // bundlePath is given without a trailing separator.
    explicit CInstallerInfoPlistParser(const juce::String& bundlePath);
    ~CInstallerInfoPlistParser() override;

    // The whole text of the element after the first "key" of the top dictionary whose text
    // equals key, ignoring letter case; empty when there is none.
    juce::String getValue(const juce::String& key) const;
};
