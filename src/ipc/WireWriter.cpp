/*
 * Appends fixed-size numbers to one growing byte vector, lowest byte first, and writes byte blocks
 * and texts as a 32-bit length followed by their raw bytes. WireReader reads fields back in the
 * same order.
 */
#include "ipc/WireWriter.h"

namespace ipc
{

WireWriter& WireWriter::U8(std::uint8_t value)
{
    m_data.push_back(value);
    return *this;
}

WireWriter& WireWriter::U16(std::uint16_t value)
{
    // Each step moves up one byte, so 0x1234 is written as 34 then 12.
    for (int shift = 0; shift < 16; shift += 8)
        m_data.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

WireWriter& WireWriter::U32(std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        m_data.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

WireWriter& WireWriter::U64(std::uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        m_data.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

WireWriter& WireWriter::Bytes(const void* data, std::size_t size)
{
    // With size 0 only four zero length bytes are written, and data is never read.
    U32(static_cast<std::uint32_t>(size));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (size > 0)
        m_data.insert(m_data.end(), bytes, bytes + size);
    return *this;
}

WireWriter& WireWriter::Bytes(const std::vector<std::uint8_t>& data)
{
    return Bytes(data.data(), data.size());
}

WireWriter& WireWriter::Text(const std::string& text)
{
    return Bytes(text.data(), text.size());
}

} // namespace ipc
