// The system-file header check: any bytes, read as a whole file, give exactly the message a
// plain reading of the format gives, and a header that passes stands before exactly the
// declared payload.

#include "update/VsbFormat.h"
#include "update/VsbHeaderCheck.h"

#include <cstdlib>

namespace
{
std::uint32_t LittleEndian32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The format's rules written out once more, byte by byte, in their order.
const char* Expected(const std::uint8_t* data, std::size_t size)
{
    if (size < VsbFormat::HeaderSize)
        return VsbHeaderCheck::InvalidFile;
    for (std::size_t i = 0; i < VsbFormat::HeaderTextLength; ++i)
        if (data[i] != static_cast<std::uint8_t>(VsbFormat::HeaderText[i]))
            return VsbHeaderCheck::InvalidFile;
    if (data[40] != 0)
        return VsbHeaderCheck::VersionNotSupported;
    if (data[44] != 0x00 || data[45] != 0x02 || data[46] != 0x00 || data[47] != 0x00)
        return VsbHeaderCheck::NotForDevice;
    const std::uint32_t declared = LittleEndian32(data + 60);
    if (declared != VsbFormat::DataSize || size != VsbFormat::HeaderSize + declared)
        return VsbHeaderCheck::DataSize;
    return nullptr;
}

void Require(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream stream(data, size, false);
    const platform::Expected<void> checked = VsbHeaderCheck::Check(stream);
    const char* const expected = Expected(data, size);
    Require(checked.hasValue() == (expected == nullptr));
    if (!checked)
    {
        Require(checked.error().kind == platform::Error::Kind::Invalid);
        Require(checked.error().text == expected);
        return 0;
    }
    // Passed: 256 header bytes, then exactly the declared payload, and the stream at its start.
    Require(size == VsbFormat::FileSize);
    Require(LittleEndian32(data + VsbFormat::DataSizeOffset) == size - VsbFormat::HeaderSize);
    Require(stream.getPosition() == static_cast<juce::int64>(VsbFormat::HeaderSize));
    return 0;
}
