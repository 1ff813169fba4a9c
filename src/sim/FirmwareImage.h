#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The simulated DAC's firmware image and the update protocol it speaks.
//
// A simulated image is exactly 32,768 bytes and names its own firmware version: the LAST
// byte of the image (offset kFirmwareVersionOffset = 32,767, i.e. offset 33,023 of a .vsb
// file, whose payload starts at 256) is the version byte that the DAC reports after it has
// booted the image, written as 0xMN for version M.N, e.g. 0x14 = 1.0.4 and 0x15 = 1.0.5
// (high nibble major, low nibble minor, the middle number 0). Every other byte is opaque.
namespace sim
{
constexpr std::size_t kFirmwareImageSize = 32768;
constexpr std::size_t kFirmwareBlockSize = 8;
constexpr std::size_t kFirmwareBlockCount = kFirmwareImageSize / kFirmwareBlockSize;
constexpr std::size_t kFirmwareVersionOffset = kFirmwareImageSize - 1;

// Custom message types (selector 29).
constexpr std::uint32_t kMessageDataByte = 401;      // body byte 0 is handed to the DAC
constexpr std::uint32_t kMessageCommand = 402;       // one-byte command, one-byte answer
constexpr std::uint32_t kMessageDriverVersion = 404; // three driver version bytes back

// DAC commands (402) and data bytes (401).
constexpr std::uint8_t kCommandSignalType = 87;
constexpr std::uint8_t kCommandMemberId = 88;
constexpr std::uint8_t kCommandFirmwareVersion = 98;
constexpr std::uint8_t kCommandUpdateReady = 122;
constexpr std::uint8_t kCommandUpdateStart = 80;
constexpr std::uint8_t kCommandUpdateStatus = 126;
constexpr std::uint8_t kCommandUpdateFinish = 113;
constexpr std::uint8_t kDataFrameStart = 112;
constexpr std::uint8_t kDataClosing = 81;
constexpr std::size_t kClosingByteCount = 11;
constexpr std::uint8_t kDataSignalPcm = 23;
constexpr std::uint8_t kDataSignalDsd = 24;

// Answers of the update commands.
constexpr std::uint8_t kAnswerAccepted = 1;
constexpr std::uint8_t kAnswerBusy = 255;
// Answer to a command the DAC cannot accept in its state (update command out of order, a
// corrupt frame, finish before the whole image arrived).
constexpr std::uint8_t kAnswerRejected = 0xEE;
// Firmware version answer after the closing bytes, until the DAC is plugged in again.
constexpr std::uint8_t kFirmwareRebooting = 0xFF;

// A deterministic image of the given version: a pattern derived from the seed, with the
// version byte at kFirmwareVersionOffset.
std::vector<std::uint8_t> MakeFirmwareImage(std::uint8_t version, std::uint32_t seed = 0);
// The version byte an image names (0 for an image of the wrong size).
std::uint8_t FirmwareImageVersion(const std::vector<std::uint8_t>& image);
} // namespace sim
