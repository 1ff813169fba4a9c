/*
 * Builds compact JSON text step by step in one string, and quotes strings for it. Each Begin, Key
 * and value call first runs BeforeValue, which writes the comma between siblings from a stack
 * holding one flag per open object or array, and skips that step once right after a key so the
 * value follows the colon directly. Quote escapes the ASCII quote, backslash and control
 * characters, copies well-formed UTF-8 sequences unchanged and turns each byte that starts no
 * valid sequence into U+FFFD. The caller must balance Begin and End calls and put a key before
 * each object member.
 */
#include "cli/JsonWriter.h"

#include <cstdio>

namespace
{
// The length of the valid UTF-8 sequence that starts at text[at], or 0 when none does.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at)
{
    // Bytes are read as unsigned so that lead and continuation bytes at or above 0x80 compare
    // correctly with the ranges below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    std::uint32_t code = 0;
    // Leads 0xC0 and 0xC1 are left out because every two-byte sequence they start is overlong; the
    // mask keeps the lead's five payload bits.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        minimum = 0x80;
        code = lead & 0x1Fu;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        minimum = 0x800;
        code = lead & 0x0Fu;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        // The range stops at 0xF4 because a higher lead could only encode values above U+10FFFF.
        length = 4;
        minimum = 0x10000;
        code = lead & 0x07u;
    }
    else
        return 0;
    // A sequence cut short by the end of the text counts as invalid, so no byte past the end is
    // read.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
    {
        if ((byte(at + i) & 0xC0u) != 0x80u)
            return 0;
        // Example: E2 82 AC gives code 0x2, then 0x82, then 0x20AC, which is at least 0x800, so 3
        // is returned.
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond Unicode are not characters.
    if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}
} // namespace

std::string JsonWriter::Quote(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // Bytes below 0x80 are handled one at a time; anything higher goes through the UTF-8 check
        // below.
        if (c < 0x80)
        {
            switch (c)
            {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                }
                else
                    out += static_cast<char>(c);
            }
            ++at;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0)
        {
            out += "\xEF\xBF\xBD"; // U+FFFD for a byte that starts no character
            // Only the one bad byte is consumed, so the next byte is tried again as the start of a
            // character; a lone 0x80 yields exactly one U+FFFD.
            ++at;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    out += '"';
    return out;
}

void JsonWriter::BeforeValue()
{
    // A value right after Key belongs to that key, and the key already wrote any comma, so only
    // the flag is cleared.
    if (m_afterKey)
    {
        m_afterKey = false;
        return;
    }
    // At top level the stack is empty and nothing is written; inside a container the first entry
    // sets its flag and each later entry is preceded by a comma, so BeginArray, Number(1),
    // Number(2) gives [1,2.
    if (!m_hasMembers.empty())
    {
        if (m_hasMembers.back())
            m_text += ',';
        m_hasMembers.back() = true;
    }
}

JsonWriter& JsonWriter::BeginObject()
{
    BeforeValue();
    m_text += '{';
    m_hasMembers.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndObject()
{
    // Closing needs no comma; popping the flag returns to the enclosing container, whose flag was
    // already set when this object began.
    m_text += '}';
    m_hasMembers.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray()
{
    BeforeValue();
    m_text += '[';
    m_hasMembers.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    m_text += ']';
    m_hasMembers.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name)
{
    BeforeValue();
    m_text += Quote(name);
    m_text += ':';
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text)
{
    BeforeValue();
    m_text += Quote(text);
    return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t value)
{
    BeforeValue();
    m_text += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value)
{
    BeforeValue();
    m_text += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    BeforeValue();
    m_text += "null";
    return *this;
}
