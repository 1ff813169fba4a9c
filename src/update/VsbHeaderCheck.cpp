#include "update/VsbHeaderCheck.h"

#include "update/VsbFormat.h"

#include <cstring>

namespace VsbHeaderCheck
{

const char* Check(juce::InputStream& stream)
{
    unsigned char header[VsbFormat::HeaderSize] = {};
    if (stream.read(header, static_cast<int>(sizeof(header))) != static_cast<int>(sizeof(header)))
        return InvalidFile;
    return CheckHeader(header, stream.getTotalLength());
}

const char* CheckHeader(const unsigned char* header, juce::int64 totalLength)
{
    const auto* magic = reinterpret_cast<const char*>(header + VsbFormat::MagicOffset);
    const std::size_t magicLength = strnlen(magic, VsbFormat::HeaderTextLength);
    if (magicLength != VsbFormat::HeaderTextLength ||
        std::memcmp(magic, VsbFormat::HeaderText, VsbFormat::HeaderTextLength) != 0)
        return InvalidFile;

    if (header[VsbFormat::FormatVersionOffset] != 0)
        return VersionNotSupported;

    for (std::size_t i = 0; i < VsbFormat::ProductID.size(); ++i)
        if (header[VsbFormat::ProductIDOffset + i] != VsbFormat::ProductID[i])
            return NotForDevice;
    if (header[VsbFormat::ReservedZeroOffset] != 0)
        return NotForDevice;

    std::uint32_t dataSize = 0;
    for (std::size_t i = 4; i > 0; --i)
        dataSize = (dataSize << 8) | header[VsbFormat::DataSizeOffset + i - 1];
    const auto expectedLength =
        static_cast<juce::int64>(dataSize) + static_cast<juce::int64>(VsbFormat::HeaderSize);
    if (totalLength != expectedLength || dataSize != VsbFormat::DataSize)
        return DataSize;
    return nullptr;
}

} // namespace VsbHeaderCheck
