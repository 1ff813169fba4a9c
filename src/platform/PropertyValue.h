#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform
{
// A registry property: a string, a number or raw data. Plain value, copyable, so it can travel
// over any backend unchanged. RegistryEntryCreateProperty hands one out as an owned object.
class PropertyValue
{
public:
    enum class Kind : std::uint8_t
    {
        String,
        Number,
        Data
    };

    PropertyValue() = default;

    static PropertyValue MakeString(std::string text);
    static PropertyValue MakeNumber(std::int64_t number);
    static PropertyValue MakeData(std::vector<std::uint8_t> bytes);

    Kind GetKind() const { return m_kind; }
    bool IsString() const { return m_kind == Kind::String; }
    bool IsNumber() const { return m_kind == Kind::Number; }
    bool IsData() const { return m_kind == Kind::Data; }

    // The raw contents; only the one that matches the kind is meaningful.
    const std::string& GetText() const { return m_text; }
    std::int64_t GetNumber() const { return m_number; }
    const std::vector<std::uint8_t>& GetData() const { return m_data; }

    // Converts a string to ASCII into the buffer with its terminating zero (at most
    // capacity - 1 characters). Fails (false) when this is not a string, when a character is
    // not ASCII or when the text and its zero do not fit; the buffer is then left unchanged.
    bool GetCString(char* buffer, std::size_t capacity) const;

    // Reads a number as a signed 16-bit value into the 2 bytes at the destination (read it
    // as unsigned 16-bit if that is what the caller stores). Fails (false) when this is not a
    // number; a value that does not fit is stored truncated to 16 bits and false is returned
    // (the caller may still use the stored value, as with a lossy conversion).
    bool GetNumber16(void* destination) const;
    // The same for 32 bits.
    bool GetNumber32(void* destination) const;

    bool operator==(const PropertyValue& other) const;
    bool operator!=(const PropertyValue& other) const { return !(*this == other); }

private:
    Kind m_kind = Kind::Data;
    std::string m_text;
    std::int64_t m_number = 0;
    std::vector<std::uint8_t> m_data;
};
} // namespace platform
