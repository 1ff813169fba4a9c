#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reads a property-list file in XML form.
class CInfoPlistParser
{
public:
    explicit CInfoPlistParser(const juce::String& path);
    virtual ~CInfoPlistParser();

    // The root element's "version" attribute; empty without one.
    juce::String getPlistVersion() const;

protected:
    // Null when the file is missing, unreadable or not well-formed XML.
    std::unique_ptr<juce::XmlElement> m_pRoot;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CInfoPlistParser)
};
