/*
 * Looks up values in a bundle's Info.plist by walking the tree the base class parsed: the first
 * dict under the root, then its key elements in order, each paired with the first non-text element
 * after it.
 */
#include "online/CInstallerInfoPlistParser.h"

namespace
{
// Element names match ignoring letter case, as the library's lookups by name do.
const juce::XmlElement* firstChildNamed(const juce::XmlElement& parent, const char* name)
{
    for (const auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}

const juce::XmlElement* nextSiblingNamed(const juce::XmlElement& element, const char* name)
{
    // Only later siblings are scanned, so earlier elements are never revisited.
    for (auto* next = element.getNextElement(); next != nullptr; next = next->getNextElement())
        if (next->getTagName().equalsIgnoreCase(name))
            return next;
    return nullptr;
}
} // namespace

CInstallerInfoPlistParser::CInstallerInfoPlistParser(const juce::String& bundlePath)
    : CInfoPlistParser(bundlePath + "/Contents/Info.plist")
{
}

CInstallerInfoPlistParser::~CInstallerInfoPlistParser() = default;

juce::String CInstallerInfoPlistParser::getValue(const juce::String& key) const
{
    if (m_pRoot == nullptr)
        return {};
    const auto* dictionary = firstChildNamed(*m_pRoot, "dict");
    if (dictionary == nullptr)
        return {};

    // Steps from key to key, passing over the value elements between them.
    for (auto* entry = firstChildNamed(*dictionary, "key"); entry != nullptr;
         entry = nextSiblingNamed(*entry, "key"))
    {
        if (entry->getAllSubText().equalsIgnoreCase(key))
        {
            auto* value = entry->getNextElement();
            // Text nodes are skipped so the value is the next element, e.g. a key followed by a
            // string element gives that string's text.
            while (value != nullptr && value->isTextElement())
                value = value->getNextElement();
            // A matching key that is the last element yields empty text.
            return value != nullptr ? value->getAllSubText() : juce::String();
        }
    }
    return {};
}
