#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ipc
{

// Reads a frame's payload written by WireWriter. Every read is bounds-checked: once a read
// runs past the end (or a length field is larger than the rest, or above its limit) the
// reader is failed, further reads yield zero values, and Ok() stays false. A message is
// accepted only when the reader is still Ok and AtEnd() after its last field.
class WireReader
{
public:
    WireReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit WireReader(const std::vector<std::uint8_t>& data)
        : WireReader(data.data(), data.size())
    {
    }

    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::uint64_t U64();
    // Accepts 0 and 1 only.
    bool Bool();
    std::vector<std::uint8_t> Bytes(std::size_t maxSize);
    std::string Text(std::size_t maxSize);

    bool Ok() const noexcept { return m_ok; }
    bool AtEnd() const noexcept { return m_ok && m_offset == m_size; }
    void Fail() noexcept { m_ok = false; }

private:
    bool Take(std::size_t size, const std::uint8_t*& start);
    std::uint64_t Number(int size);

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
    bool m_ok = true;
};

} // namespace ipc
