/*
 * Validates a system file's 256-byte header and returns an Invalid error carrying the first
 * failing check's text. Check reads the header from a stream and passes it, with the stream's
 * total length, to CheckHeader. CheckHeader compares the magic, the format version, the product
 * ID, a reserved zero byte and the declared payload size, in that order.
 */
#include "update/VsbHeaderCheck.h"

#include "update/VsbFormat.h"

#include <cstring>

namespace VsbHeaderCheck
{
namespace
{
platform::Error Fails(const char* text)
{
    return platform::Fail(platform::Error::Kind::Invalid, text);
}
} // namespace

platform::Expected<void> Check(juce::InputStream& stream)
{
    unsigned char header[VsbFormat::HeaderSize] = {};
    // A short read, as from a file under 256 bytes, fails as an invalid file.
    if (stream.read(header, static_cast<int>(sizeof(header))) != static_cast<int>(sizeof(header)))
        return Fails(InvalidFile);
    return CheckHeader(header, stream.getTotalLength());
}

platform::Expected<void> CheckHeader(const unsigned char* header, juce::int64 totalLength)
{
    const auto* magic = reinterpret_cast<const char*>(header + VsbFormat::MagicOffset);
    // strnlen stops at a NUL, so a magic with an embedded zero fails on its length before memcmp
    // runs.
    const std::size_t magicLength = strnlen(magic, VsbFormat::HeaderTextLength);
    if (magicLength != VsbFormat::HeaderTextLength ||
        std::memcmp(magic, VsbFormat::HeaderText, VsbFormat::HeaderTextLength) != 0)
        return Fails(InvalidFile);

    if (header[VsbFormat::FormatVersionOffset] != 0)
        return Fails(VersionNotSupported);

    for (std::size_t i = 0; i < VsbFormat::ProductID.size(); ++i)
        if (header[VsbFormat::ProductIDOffset + i] != VsbFormat::ProductID[i])
            return Fails(NotForDevice);
    if (header[VsbFormat::ReservedZeroOffset] != 0)
        return Fails(NotForDevice);

    std::uint32_t dataSize = 0;
    // Reads the little-endian 32-bit size from its highest byte down. For example, bytes 00 10 00
    // 00 give 0x1000, which is 4096.
    for (std::size_t i = 4; i > 0; --i)
        dataSize = (dataSize << 8) | header[VsbFormat::DataSizeOffset + i - 1];
    // The sum is done in int64, so a declared size near 2^32 cannot wrap.
    const auto expectedLength =
        static_cast<juce::int64>(dataSize) + static_cast<juce::int64>(VsbFormat::HeaderSize);
    // The declared size must match the stream's length and also the one payload size the format
    // allows.
    if (totalLength != expectedLength || dataSize != VsbFormat::DataSize)
        return Fails(DataSize);
    return {};
}

} // namespace VsbHeaderCheck
