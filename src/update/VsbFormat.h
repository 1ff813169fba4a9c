#pragma once

#include "protocol/DacProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Layout of a system file: a fixed 256-byte header followed by the system image. Numbers
// are little-endian. Bytes the updater does not read belong to whoever builds the file.
namespace VsbFormat
{
constexpr char HeaderText[] = "VUXA SYSTEM FILE";
constexpr std::size_t HeaderTextLength = 16;
constexpr std::array<std::uint8_t, 3> ProductID{0x00, 0x02, 0x00};

constexpr std::size_t HeaderSize = 256;
// The payload is the DAC's whole firmware image, sent in the update's blocks.
constexpr std::uint32_t DataSize = static_cast<std::uint32_t>(protocol::kFirmwareImageSize);
constexpr std::size_t BlockSize = protocol::kFirmwareBlockSize;
constexpr std::size_t FileSize = HeaderSize + DataSize;

constexpr std::size_t MagicOffset = 0;
constexpr std::size_t FormatVersionOffset = 40;
constexpr std::size_t ProductIDOffset = 44;
constexpr std::size_t ReservedZeroOffset = 47;
constexpr std::size_t DataSizeOffset = 60;

static_assert(sizeof(HeaderText) == HeaderTextLength + 1, "the magic fills its field exactly");
} // namespace VsbFormat
