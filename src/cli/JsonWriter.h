#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes one JSON value, compactly, into a string. Strings are escaped as JSON requires:
// quote, backslash and every control character; valid UTF-8 passes through and each byte of
// an invalid sequence becomes U+FFFD, so the text is always valid JSON in valid UTF-8.
// The caller nests the calls correctly (a key before each member of an object).
class JsonWriter
{
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);
    JsonWriter& String(std::string_view text);
    JsonWriter& Number(std::int64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    const std::string& Text() const { return m_text; }

    // text as a JSON string literal, quotes included.
    static std::string Quote(std::string_view text);

private:
    void BeforeValue();

    std::string m_text;
    // Per open object or array: whether a member has been written yet.
    std::vector<bool> m_hasMembers;
    bool m_afterKey = false;
};
