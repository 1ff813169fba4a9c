#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

// The SHA-256 of a system file, the one hash that the journal records and that the shipped
// file is checked against. Looking never blocks and never takes long: only a regular file is
// read (opened without waiting, so a FIFO or a device swapped in cannot hold the open), and
// only one no larger than kMaxBytes, far above any system file's size.
class SystemFileDigest
{
public:
    SystemFileDigest() = delete;

    static constexpr juce::int64 kMaxBytes = 1024 * 1024;

    // Lower-case hex; nothing when the file is not a regular file, is larger than kMaxBytes
    // or cannot be read whole.
    static std::optional<std::string> Sha256(const juce::File& file);
};
