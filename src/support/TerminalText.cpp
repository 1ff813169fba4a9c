#include "support/TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace
{
// The code point of the UTF-8 sequence at the start of text and its length in bytes, or a
// length of 0 when the sequence is not valid UTF-8.
struct Decoded
{
    char32_t codePoint = 0;
    std::size_t length = 0;
};

Decoded DecodeOne(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return {lead, 1};
    // The sequence's length, the bits of the lead byte, and the least code point that needs
    // that length (anything less is an overlong form).
    struct Form
    {
        unsigned char first;
        unsigned char last;
        std::size_t length;
        unsigned char bits;
        char32_t smallest;
    };
    static constexpr Form kForms[] = {
        {0xC0, 0xDF, 2, 0x1F, 0x80}, {0xE0, 0xEF, 3, 0x0F, 0x800}, {0xF0, 0xF7, 4, 0x07, 0x10000}};
    const Form* form = nullptr;
    for (const Form& each : kForms)
        if (lead >= each.first && lead <= each.last)
            form = &each;
    if (form == nullptr)
        return {};
    const std::size_t length = form->length;
    char32_t codePoint = lead & form->bits;
    if (text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0u) != 0x80u)
            return {};
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < form->smallest || codePoint > 0x10FFFF || surrogate)
        return {};
    return {codePoint, length};
}

bool IsBidirectionalControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void AppendHex(std::string& out, const char* format, unsigned value)
{
    char text[12];
    std::snprintf(text, sizeof(text), format, value);
    out += text;
}
} // namespace

std::string TerminalText::Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty())
    {
        const Decoded one = DecodeOne(text);
        if (one.length == 0)
        {
            AppendHex(out, "\\x%02X", static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = one.codePoint;
        if (c < 0x20 || c == 0x7F)
            AppendHex(out, "\\x%02X", static_cast<unsigned>(c));
        else if (c == '\\')
            out += "\\\\";
        else if ((c >= 0x80 && c <= 0x9F) || IsBidirectionalControl(c))
            AppendHex(out, "\\u%04X", static_cast<unsigned>(c));
        else
            out.append(text.substr(0, one.length));
        text.remove_prefix(one.length);
    }
    return out;
}
