/*
 * Loads a property-list file once, at construction, into an XML tree and answers the root's
 * version attribute from it; a missing or unparsable file leaves the root null.
 */
#include "online/CInfoPlistParser.h"

#include "support/XmlText.h"

namespace
{
juce::File fileAt(const juce::String& path)
{
    if (path.isEmpty())
        return {};
    // Relative paths resolve against the working directory at construction, not at lookup.
    return juce::File::isAbsolutePath(path)
               ? juce::File(path)
               : juce::File::getCurrentWorkingDirectory().getChildFile(path);
}
} // namespace

CInfoPlistParser::CInfoPlistParser(const juce::String& path)
{
    const auto file = fileAt(path);
    if (file.existsAsFile())
        m_pRoot = ParseXmlText(file.loadFileAsString());
}

CInfoPlistParser::~CInfoPlistParser() = default;

juce::String CInfoPlistParser::getPlistVersion() const
{
    return m_pRoot != nullptr ? m_pRoot->getStringAttribute("version") : juce::String();
}
