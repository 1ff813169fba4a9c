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

// True when a document type declaration has an internal subset ("<!DOCTYPE x [ ... ]>"), the
// only place where a document read from text can declare entities, or is not closed. Every
// "<!DOCTYPE" counts, since the parser takes the one where it stands after the XML
// declaration; its span is found as the parser finds it, counting '<' and '>'. A declaration
// inside another's span is covered by that span, so the search goes on after it: one pass.
bool HasInternalSubset(const char* text)
{
    for (const char* doctype = std::strstr(text, "<!DOCTYPE"); doctype != nullptr;)
    {
        const char* at = doctype + 9;
        for (int depth = 1; depth > 0; ++at)
        {
            if (*at == '\0' || *at == '[')
                return true;
            depth += *at == '<' ? 1 : (*at == '>' ? -1 : 0);
        }
        doctype = std::strstr(at, "<!DOCTYPE");
    }
    return false;
}

bool IsNameStart(unsigned char c)
{
    return std::isalpha(c) != 0 || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || std::isdigit(c) != 0 || c == '-' || c == '.';
}

// Length of the well-formed reference at "&..." ("&name;", "&#123;" or "&#x1F;"), or 0.
std::size_t ReferenceLength(const char* at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(at + 1);
    std::size_t length = 1;
    if (*p == '#')
    {
        const bool hex = p[1] == 'x' || p[1] == 'X';
        const std::size_t first = hex ? 2 : 1;
        std::size_t digits = 0;
        while ((hex ? std::isxdigit(p[first + digits]) : std::isdigit(p[first + digits])) != 0)
            ++digits;
        if (digits == 0 || digits > 8 || p[first + digits] != ';')
            return 0;
        return length + first + digits + 1;
    }
    if (!IsNameStart(*p))
        return 0;
    while (IsNameChar(p[length - 1]))
        ++length;
    return p[length - 1] == ';' ? length + 1 : 0;
}

// True when an '&' outside comments and CDATA sections does not start a well-formed
// reference. JUCE's parser reads past the text's end on a character reference cut short,
// and on an unknown name followed by markup.
bool HasMalformedReference(const char* text)
{
    for (const char* at = text; *at != '\0'; ++at)
    {
        if (std::strncmp(at, "<!--", 4) == 0 || std::strncmp(at, "<![CDATA[", 9) == 0)
        {
            const char* const end = std::strstr(at, at[2] == '-' ? "-->" : "]]>");
            if (end == nullptr)
                return true; // unterminated: JUCE's parser reads past the text's end
            at = end + 2;
            continue;
        }
        if (*at == '&')
        {
            const std::size_t length = ReferenceLength(at);
            if (length == 0)
                return true;
            at += length - 1;
        }
    }
    return false;
}
} // namespace

std::unique_ptr<juce::XmlElement> ParseXmlText(const juce::String& text)
{
    const char* const bytes = text.toRawUTF8();
    if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(std::strlen(bytes))) ||
        HasProcessingInstruction(text) || HasInternalSubset(bytes) || HasMalformedReference(bytes))
        return nullptr;
    return juce::XmlDocument(text).getDocumentElement(false);
}
