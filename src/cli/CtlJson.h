#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The JSON that vuxa-zp33ctl writes: one value on one line, compact, its members in the order
// they were set. Strings are escaped as JSON requires (quote, backslash, every control
// character, DEL too so that no byte of the output acts on a terminal); valid UTF-8 passes
// through and each ill-formed part of a sequence becomes one U+FFFD, so the text is always
// valid JSON in valid UTF-8.
class CtlJson
{
public:
    using Value = nlohmann::ordered_json;

    static std::string Dump(const Value& value);
};
