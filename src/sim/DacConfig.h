#pragma once

#include "platform/PropertyValue.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim
{
// How a simulated DAC is made: its USB identity, what its driver reports, the firmware it
// starts with and the shape of its registry branch.
struct DacConfig
{
    std::uint16_t vendorId = 0x3A7C;
    std::uint16_t productId = 0x0233;
    std::string serial = "ZP33-000001";
    std::string vendorName = "VUXA";
    std::string productName = "VUXA ZP-33";

    // Replaces ("idVendor" as a string, ...) or removes (nullopt) properties of the USB
    // device entry, for identity edge cases.
    std::map<std::string, std::optional<platform::PropertyValue>> propertyOverrides;

    // Entries between the user-mode service and the USB device: 3 puts the USB device three
    // levels above the service. With fewer, the chain above the service ends after that
    // many parents (the USB device is then the last of them; the third parent is missing).
    int serviceAncestors = 3;

    // The firmware the DAC runs: an explicit 32,768-byte image, or when empty
    // MakeFirmwareImage(firmwareVersion).
    std::uint8_t firmwareVersion = 0x14;
    std::vector<std::uint8_t> firmwareImage;

    // Generic driver info (selector 2), 6 words; word 0 = 0 and word 1 >= 80 pass the
    // handshake.
    std::array<std::uint32_t, 6> driverInfo{0, 96, 0x00010000u, 0x00000004u, 0x00000001u, 0};
    // Driver version bytes of message 404, most significant first.
    std::array<std::uint8_t, 3> driverVersion{1, 0, 4};

    // Streaming status of selector 6 (0 stopped .. 4 error; any value may be set) and rate.
    std::uint32_t streamingStatus = 0;
    std::uint32_t sampleRate = 44100;
    // Answer to command 88, and the signal type (0 PCM, 1 DSD) that command 87 reports.
    std::uint8_t memberId = 0;
    std::uint8_t signalType = 0;
};
} // namespace sim
