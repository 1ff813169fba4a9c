#include "support/TerminalText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(TerminalText, MakesEveryControlBidirectionalAndInvalidCharacterVisibleAndKeepsTheRest)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain ASCII", "ZP33-000001 /tmp/a b.vsb ~!'\"", "ZP33-000001 /tmp/a b.vsb ~!'\""},
        {"empty", "", ""},
        {"CSI clear screen", "\x1b[2J", "\\x1B[2J"},
        {"OSC window title", "\x1b]0;pwned\a.vsb", "\\x1B]0;pwned\\x07.vsb"},
        {"line end, tab, NUL", std::string("a\nb\r\tc\0d", 8), "a\\x0Ab\\x0D\\x09c\\x00d"},
        {"DEL", "a\x7f", "a\\x7F"},
        {"C1 CSI and the first and last C1", "\xc2\x9b\xc2\x80\xc2\x9f", "\\u009B\\u0080\\u009F"},
        {"right-to-left override",
         "\xe2\x80\xae"
         "txt.exe",
         "\\u202Etxt.exe"},
        {"every other bidirectional control",
         "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"
         "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\u061C\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069"},
        {"a backslash, and what an escaped ESC prints", "\\x1B", "\\\\x1B"},
        {"valid UTF-8 beyond ASCII is kept",
         "\xc2\xa0\xc3\xa4\xe2\x82\xac\xe2\x80\x8d\xf0\x9f\x8e\xb5\xf4\x8f\xbf\xbf",
         "\xc2\xa0\xc3\xa4\xe2\x82\xac\xe2\x80\x8d\xf0\x9f\x8e\xb5\xf4\x8f\xbf\xbf"},
        {"a raw C1 byte and stray bytes",
         "\x9b"
         "2J\x80\xff\xfe",
         "\\x9B2J\\x80\\xFF\\xFE"},
        {"a sequence cut short, then ASCII",
         "\xe2\x80"
         "A\xc3",
         "\\xE2\\x80A\\xC3"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf\xc1\x9b", "\\xC0\\xAF\\xE0\\x80\\xAF\\xC1\\x9B"},
        {"a surrogate and beyond U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80",
         "\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases)
    {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalText::Escape(c.text), c.shown);
    }
}

TEST(TerminalText, DifferentTextsAreShownDifferently)
{
    // A real control, its escape typed out, an invalid byte and the C1 character of the same
    // number: each reads apart from the others.
    const std::string texts[] = {"\x1b",    "\\x1B",        "\\\\x1B", "\x9b", "\xc2\x9b", "\\x9B",
                                 "\\u009B", "\xe2\x80\xae", "\\u202E", "\\",   "\\\\"};
    std::set<std::string> shown;
    for (const std::string& text : texts)
        shown.insert(TerminalText::Escape(text));
    // Eleven inputs must give eleven different outputs; doubling the backslash is what keeps a
    // typed-out \x1B apart from the escape of a real ESC.
    EXPECT_EQ(shown.size(), std::size(texts));
}
