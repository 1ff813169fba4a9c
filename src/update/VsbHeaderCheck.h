#pragma once

#include "platform/Expected.h"

#include <juce_core/juce_core.h>

// The checks a system file's header must pass before any command reaches the DAC, apart
// from the file's existence (the engine's own first check). A header that fails is
// Error::Kind::Invalid, with the text the engine shows for the first failing check.
namespace VsbHeaderCheck
{
// The texts the engine shows, in the order the checks run.
constexpr const char* InvalidFile = "Invalid VSB file.";
constexpr const char* VersionNotSupported = "This VSB Version is not supported.";
constexpr const char* NotForDevice = "This VSB file is not for VUXA USBDAC.";
constexpr const char* DataSize = "Data size doesn't match.";

// Checks a whole 256-byte header against the file's total length.
platform::Expected<void> CheckHeader(const unsigned char* header, juce::int64 totalLength);

// Reads the 256-byte header from the stream's start and checks it against the stream's
// total length; a header that passes leaves the stream at the first payload byte.
platform::Expected<void> Check(juce::InputStream& stream);
} // namespace VsbHeaderCheck
