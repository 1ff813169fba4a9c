/*
 * Decodes little-endian numbers, booleans and 32-bit length-prefixed byte blocks from a buffer it
 * does not own. Every read goes through Take, which either hands out a pointer and moves the
 * cursor on, or marks the reader failed. Once failed, every later read returns zero or an empty
 * value.
 */
#include "ipc/WireReader.h"

namespace ipc
{

bool WireReader::Take(std::size_t size, const std::uint8_t*& start)
{
    // Comparing against the bytes left avoids computing m_offset + size, which could wrap for a
    // huge size. m_offset never passes m_size, so the subtraction cannot underflow.
    if (!m_ok || size > m_size - m_offset)
    {
        m_ok = false;
        return false;
    }
    start = m_data + m_offset;
    m_offset += size;
    return true;
}

std::uint64_t WireReader::Number(int size)
{
    const std::uint8_t* start = nullptr;
    if (!Take(static_cast<std::size_t>(size), start))
        return 0;
    std::uint64_t value = 0;
    // Bytes are combined from the last one down, so the first byte ends lowest: 34 12 reads as
    // 0x1234.
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | start[i];
    return value;
}

std::uint8_t WireReader::U8()
{
    return static_cast<std::uint8_t>(Number(1));
}

std::uint16_t WireReader::U16()
{
    return static_cast<std::uint16_t>(Number(2));
}

std::uint32_t WireReader::U32()
{
    return static_cast<std::uint32_t>(Number(4));
}

std::uint64_t WireReader::U64()
{
    return Number(8);
}

bool WireReader::Bool()
{
    const std::uint8_t value = U8();
    if (value > 1)
        m_ok = false;
    return value == 1;
}

std::vector<std::uint8_t> WireReader::Bytes(std::size_t maxSize)
{
    const std::uint32_t size = U32();
    const std::uint8_t* start = nullptr;
    // A length above maxSize fails the reader before any block bytes are taken, and the result is
    // empty.
    if (size > maxSize)
        m_ok = false;
    if (!m_ok || !Take(size, start))
        return {};
    return std::vector<std::uint8_t>(start, start + size);
}

std::string WireReader::Text(std::size_t maxSize)
{
    const std::vector<std::uint8_t> bytes = Bytes(maxSize);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace ipc
