#pragma once

#include <juce_core/juce_core.h>

// The checks a system file's header must pass before any command reaches the DAC, apart
// from the file's existence (the engine's own first check).
namespace VsbHeaderCheck
{
// The texts the engine shows, in the order the checks run.
constexpr const char* InvalidFile = "Invalid VSB file.";
constexpr const char* VersionNotSupported = "This VSB Version is not supported.";
constexpr const char* NotForDevice = "This VSB file is not for VUXA USBDAC.";
constexpr const char* DataSize = "Data size doesn't match.";

// Checks a whole 256-byte header against the file's total length. Returns the message of
// the first failing check, or nullptr when the header passes.
const char* CheckHeader(const unsigned char* header, juce::int64 totalLength);

// Reads the 256-byte header from the stream's start and checks it against the stream's
// total length. Returns the message of the first failing check, or nullptr when the header
// passes; the stream then stands at the first payload byte.
const char* Check(juce::InputStream& stream);
} // namespace VsbHeaderCheck
