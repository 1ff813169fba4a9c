/*
 * Builds tagged property values through three factories, each of which sets the kind and only the
 * field that matches it. It also converts values into caller buffers: ASCII C strings, and 16- or
 * 32-bit numbers with a flag that says whether they fit.
 */
#include "platform/PropertyValue.h"

#include <cstring>

namespace platform
{
PropertyValue PropertyValue::MakeString(std::string text)
{
    PropertyValue value;
    value.m_kind = Kind::String;
    value.m_text = std::move(text);
    return value;
}

PropertyValue PropertyValue::MakeNumber(std::int64_t number)
{
    PropertyValue value;
    value.m_kind = Kind::Number;
    value.m_number = number;
    return value;
}

PropertyValue PropertyValue::MakeData(std::vector<std::uint8_t> bytes)
{
    PropertyValue value;
    value.m_kind = Kind::Data;
    value.m_data = std::move(bytes);
    return value;
}

bool PropertyValue::GetCString(char* buffer, std::size_t capacity) const
{
    // The buffer needs room for the text plus its zero, so "abc" needs a capacity of 4; with a
    // capacity of 3 it fails before anything is written.
    if (!IsString() || buffer == nullptr || m_text.size() + 1 > capacity)
        return false;
    // Every character is checked before the copy, so a text that is rejected leaves the buffer
    // untouched.
    for (const char c : m_text)
    {
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    }
    std::memcpy(buffer, m_text.data(), m_text.size());
    buffer[m_text.size()] = '\0';
    return true;
}

bool PropertyValue::GetNumber16(void* destination) const
{
    if (!IsNumber() || destination == nullptr)
        return false;
    // The cast keeps the low 16 bits, and they are written even when the range test below fails:
    // 70000 stores 4464 and returns false, while -1 stores 0xFFFF and returns true.
    const auto value = static_cast<std::uint16_t>(m_number);
    std::memcpy(destination, &value, sizeof value);
    // The range takes both the signed and the unsigned 16-bit readings, from -32768 through 65535.
    return m_number >= -32768 && m_number <= 65535;
}

bool PropertyValue::GetNumber32(void* destination) const
{
    if (!IsNumber() || destination == nullptr)
        return false;
    const auto value = static_cast<std::uint32_t>(m_number);
    std::memcpy(destination, &value, sizeof value);
    return m_number >= -2147483648LL && m_number <= 4294967295LL;
}

bool PropertyValue::operator==(const PropertyValue& other) const
{
    // Values of different kinds never compare equal; within a kind, only the field of that kind is
    // compared.
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind)
    {
    case Kind::String:
        return m_text == other.m_text;
    case Kind::Number:
        return m_number == other.m_number;
    case Kind::Data:
        return m_data == other.m_data;
    }
    return false;
}
} // namespace platform
