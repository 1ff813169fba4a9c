// The two forms outside text takes on its way to a user: TerminalText::Escape (what a terminal
// is given) and the DAC record's form of a serial. Escape gives valid UTF-8 without a control
// or bidirectional character, and reading its escapes back gives the input again (so two
// texts never print the same). The serial's form is ASCII without a zero, at most 31
// characters, the text itself when that already is such ASCII, and its own form.

#include "protocol/DacProtocol.h"
#include "support/TerminalText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

unsigned Hex(const std::string& text, std::size_t at, std::size_t digits)
{
    Require(at + digits <= text.size());
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i)
    {
        const char c = text[at + i];
        Require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return value;
}

void AppendUtf8(std::string& out, unsigned c)
{
    if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
        return;
    }
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// Checks the shown text byte by byte (valid UTF-8, nothing a terminal acts on) and reads its
// escapes back.
std::string ReadBack(const std::string& shown)
{
    std::string text;
    for (std::size_t at = 0; at < shown.size();)
    {
        const auto byte = static_cast<unsigned char>(shown[at]);
        if (byte == '\\')
        {
            Require(at + 1 < shown.size());
            const char kind = shown[at + 1];
            if (kind == '\\')
            {
                text += '\\';
                at += 2;
            }
            else if (kind == 'x')
            {
                const unsigned value = Hex(shown, at + 2, 2);
                Require(value < 0x20 || value >= 0x7F);
                text += static_cast<char>(value);
                at += 4;
            }
            else
            {
                Require(kind == 'u');
                const unsigned value = Hex(shown, at + 2, 4);
                Require((value >= 0x80 && value <= 0x9F) || value == 0x061C || value == 0x200E ||
                        value == 0x200F || (value >= 0x202A && value <= 0x202E) ||
                        (value >= 0x2066 && value <= 0x2069));
                AppendUtf8(text, value);
                at += 6;
            }
            continue;
        }
        Require(byte >= 0x20 && byte != 0x7F);
        std::size_t length = 1;
        unsigned value = byte;
        if (byte >= 0x80)
        {
            Require(byte >= 0xC2 && byte <= 0xF4);
            length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            Require(at + length <= shown.size());
            value = byte & (0x7F >> length);
            for (std::size_t i = 1; i < length; ++i)
            {
                const auto next = static_cast<unsigned char>(shown[at + i]);
                Require((next & 0xC0) == 0x80);
                value = (value << 6) | (next & 0x3F);
            }
            const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            Require(value >= smallest[length] && value <= 0x10FFFF);
            Require(value < 0xD800 || value > 0xDFFF);
            Require(value > 0x9F && value != 0x061C && value != 0x200E && value != 0x200F &&
                    (value < 0x202A || value > 0x202E) && (value < 0x2066 || value > 0x2069));
        }
        text.append(shown, at, length);
        at += length;
    }
    return text;
}

void CheckSerialForm(const std::string& serial)
{
    const std::string form = protocol::SerialRecordText(serial);
    Require(form.size() <= protocol::kSerialRecordLength);
    for (const char c : form)
        Require(c != '\0' && static_cast<unsigned char>(c) < 0x80);
    const std::string upToZero = serial.substr(0, serial.find('\0'));
    bool fits = upToZero.size() <= protocol::kSerialRecordLength;
    for (const char c : upToZero)
        fits = fits && static_cast<unsigned char>(c) < 0x80;
    if (fits)
        Require(form == upToZero);
    Require(protocol::SerialRecordText(form) == form);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Require(ReadBack(TerminalText::Escape(text)) == text);
    CheckSerialForm(text);
    return 0;
}
