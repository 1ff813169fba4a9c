#pragma once

#include <string>
#include <string_view>

// Text from outside the program (serials, paths, journal fields, arguments) made safe to print
// on a terminal. Every such text reaches a terminal through Escape, and only there: JSON
// output carries the text itself.
class TerminalText
{
public:
    // The text with everything that could act on a terminal, or read as something it is
    // not, written out in visible characters:
    // - C0 controls and DEL as \xNN (a line end too: a text stays on its line);
    // - bytes that are not valid UTF-8 (a stray or cut-short sequence, an overlong form, a
    //   surrogate, beyond U+10FFFF) as \xNN, one per byte; NN is 80 or more for these;
    // - C1 controls (U+0080 to U+009F) and the bidirectional controls (U+061C, U+200E,
    //   U+200F, U+202A to U+202E, U+2066 to U+2069) as \uNNNN;
    // - a backslash as \\, so that an escape and the same characters typed read apart.
    // Everything else, valid UTF-8, is kept as it is. NN and NNNN are upper-case hex.
    static std::string Escape(std::string_view text);
};
