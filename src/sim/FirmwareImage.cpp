#include "sim/FirmwareImage.h"

namespace sim
{
std::vector<std::uint8_t> MakeFirmwareImage(std::uint8_t version, std::uint32_t seed)
{
    std::vector<std::uint8_t> image(kFirmwareImageSize);
    // A small linear congruential pattern: deterministic, and no two blocks alike.
    std::uint32_t state = seed * 2654435761u + 0x9E3779B9u;
    for (auto& byte : image)
    {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    image[kFirmwareVersionOffset] = version;
    return image;
}

std::uint8_t FirmwareImageVersion(const std::vector<std::uint8_t>& image)
{
    return image.size() == kFirmwareImageSize ? image[kFirmwareVersionOffset] : 0;
}
} // namespace sim
