#include "support/XmlText.h"

#include <cctype>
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

// True when a hexadecimal character reference is not 1 to 8 hex digits and a ';': JUCE's
// parser steps past the text's end on one cut short at the end.
bool HasBrokenHexReference(const char* text)
{
    for (const char* at = std::strstr(text, "&#"); at != nullptr; at = std::strstr(at + 2, "&#"))
    {
        if (at[2] != 'x' && at[2] != 'X')
            continue;
        int digits = 0;
        while (std::isxdigit(static_cast<unsigned char>(at[3 + digits])) != 0)
            ++digits;
        if (digits == 0 || digits > 8 || at[3 + digits] != ';')
            return true;
    }
    return false;
}
} // namespace

std::unique_ptr<juce::XmlElement> ParseXmlText(const juce::String& text)
{
    const char* const bytes = text.toRawUTF8();
    if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(std::strlen(bytes))) ||
        HasProcessingInstruction(text) || HasBrokenHexReference(bytes))
        return nullptr;
    return juce::XmlDocument(text).getDocumentElement(false);
}
