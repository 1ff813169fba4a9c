// Writes the system file that ships with the application: a header that passes every check
// of the updater and a simulated firmware image for the simulated DAC, which names its
// version in the image's version byte.
//
//   vuxa-vsb-gen <output file>

#include "ProductInfo.h"
#include "protocol/DacProtocol.h"
#include "sim/FirmwareImage.h"
#include "update/VsbFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace
{
// The image's version byte holds the major version in its high nibble and minor * 10 +
// patch in its low one (0x15 is 1.0.5); the file carries this release's firmware.
constexpr int ShippedFirmwareLowNibble =
    ProductInfo::kVersionMinor * 10 + ProductInfo::kVersionPatch;
static_assert(ProductInfo::kVersionMajor < 16 && ShippedFirmwareLowNibble < 16,
              "the firmware's version byte cannot hold this version");
constexpr std::uint8_t ShippedFirmwareVersion = protocol::FirmwareVersionByte(
    ProductInfo::kVersionMajor, ProductInfo::kVersionMinor, ProductInfo::kVersionPatch);

static_assert(sim::kFirmwareImageSize == VsbFormat::DataSize,
              "the simulated image fills the payload exactly");

std::vector<std::uint8_t> MakeHeader()
{
    std::vector<std::uint8_t> header(VsbFormat::HeaderSize, 0);
    std::memcpy(header.data() + VsbFormat::MagicOffset, VsbFormat::HeaderText,
                VsbFormat::HeaderTextLength);
    header[VsbFormat::FormatVersionOffset] = 0;
    for (std::size_t i = 0; i < VsbFormat::ProductID.size(); ++i)
        header[VsbFormat::ProductIDOffset + i] = VsbFormat::ProductID[i];
    header[VsbFormat::ReservedZeroOffset] = 0;
    for (std::size_t i = 0; i < 4; ++i)
        header[VsbFormat::DataSizeOffset + i] =
            static_cast<std::uint8_t>((VsbFormat::DataSize >> (8 * i)) & 0xFF);
    return header;
}

// A fixed pseudo-random body, so every build ships the same bytes and every frame checksum
// is exercised, with the version byte where the simulated DAC looks for it.
std::vector<std::uint8_t> MakeImage()
{
    std::vector<std::uint8_t> image(VsbFormat::DataSize);
    std::uint32_t state = 0x5EB00015u;
    for (auto& byte : image)
    {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    image[sim::kFirmwareVersionOffset] = ShippedFirmwareVersion;
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vuxa-vsb-gen <output file>\n";
        return 2;
    }
    const std::filesystem::path output(argv[1]);
    std::error_code error;
    if (output.has_parent_path())
        std::filesystem::create_directories(output.parent_path(), error);

    // Written beside the target and renamed, so an interrupted build leaves no short file.
    const std::filesystem::path partial = output.string() + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        const auto header = MakeHeader();
        const auto image = MakeImage();
        file.write(reinterpret_cast<const char*>(header.data()),
                   static_cast<std::streamsize>(header.size()));
        file.write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        if (!file.flush())
        {
            std::cerr << "vuxa-vsb-gen: cannot write " << partial << "\n";
            return 1;
        }
    }
    std::filesystem::rename(partial, output, error);
    if (error)
    {
        std::cerr << "vuxa-vsb-gen: cannot create " << output << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}
