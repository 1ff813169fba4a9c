#pragma once

#include "protocol/DacProtocol.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The simulated DAC's firmware image; the update protocol it speaks is protocol/DacProtocol.h.
//
// A simulated image is exactly 32,768 bytes and names its own firmware version: the LAST
// byte of the image (offset kFirmwareVersionOffset = 32,767, i.e. offset 33,023 of a .vsb
// file, whose payload starts at 256) is the version byte that the DAC reports after it has
// booted the image, written as 0xMN for version M.N, e.g. 0x14 = 1.0.4 and 0x15 = 1.0.5
// (high nibble major, low nibble minor, the middle number 0). Every other byte is opaque.
namespace sim
{
// The protocol's names the simulator and its users need, under the simulator's namespace.
using protocol::kFirmwareBlockCount;
using protocol::kFirmwareBlockSize;
using protocol::kFirmwareImageSize;
using protocol::kFirmwareVersionOffset;

using protocol::kMessageCommand;
using protocol::kMessageDataByte;
using protocol::kMessageDriverVersion;

using protocol::kClosingByteCount;
using protocol::kCommandFirmwareVersion;
using protocol::kCommandMemberId;
using protocol::kCommandSignalType;
using protocol::kCommandUpdateFinish;
using protocol::kCommandUpdateReady;
using protocol::kCommandUpdateStart;
using protocol::kCommandUpdateStatus;
using protocol::kDataClosing;
using protocol::kDataFrameStart;
using protocol::kDataSignalDsd;
using protocol::kDataSignalPcm;

using protocol::kAnswerAccepted;
using protocol::kAnswerBusy;
using protocol::kAnswerRejected;
using protocol::kFirmwareRebooting;

// A deterministic image of the given version: a pattern derived from the seed, with the
// version byte at kFirmwareVersionOffset.
std::vector<std::uint8_t> MakeFirmwareImage(std::uint8_t version, std::uint32_t seed = 0);
// The version byte an image names (0 for an image of the wrong size).
std::uint8_t FirmwareImageVersion(const std::vector<std::uint8_t>& image);
} // namespace sim
