#include "support/XmlText.h"

#include <cstring>

namespace
{
// True when "<?" occurs anywhere but as the declaration at the document's start.
bool HasProcessingInstruction(const juce::String& text)
{
    const juce::String body = text.trimStart();
    int from = 0;
    if (body.startsWith("<?xml"))
    {
        const int end = body.indexOf("?>");
        if (end < 0)
            return false; // a header without its end: the parser refuses it by itself
        from = end + 2;
    }
    return body.indexOf(from, "<?") >= 0;
}
} // namespace

std::unique_ptr<juce::XmlElement> ParseXmlText(const juce::String& text)
{
    const char* const bytes = text.toRawUTF8();
    if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(std::strlen(bytes))) ||
        HasProcessingInstruction(text))
        return nullptr;
    return juce::XmlDocument(text).getDocumentElement(false);
}
