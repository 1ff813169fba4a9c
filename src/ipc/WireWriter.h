#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ipc
{

// Builds the payload of one frame: fixed-size little-endian numbers, and byte blocks and
// texts preceded by their 32-bit length.
class WireWriter
{
public:
    WireWriter& U8(std::uint8_t value);
    WireWriter& U16(std::uint16_t value);
    WireWriter& U32(std::uint32_t value);
    WireWriter& U64(std::uint64_t value);
    WireWriter& Bool(bool value) { return U8(value ? 1 : 0); }
    WireWriter& Bytes(const void* data, std::size_t size);
    WireWriter& Bytes(const std::vector<std::uint8_t>& data);
    WireWriter& Text(const std::string& text);

    const std::vector<std::uint8_t>& Data() const noexcept { return m_data; }
    std::vector<std::uint8_t> Take() noexcept { return std::move(m_data); }

private:
    std::vector<std::uint8_t> m_data;
};

} // namespace ipc
