#pragma once

#include "platform/Status.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim
{
using DacId = std::uint32_t;

// One method call that the simulated driver received, as the call log keeps it.
struct CallRecord
{
    std::uint64_t timeMicros = 0; // the kernel's clock (microseconds since it was made)
    DacId dac = 0;
    std::string serial;
    std::uint32_t selector = 0;
    // Custom messages (selector 29) only: the message type and request body byte 0.
    std::optional<std::uint32_t> messageType;
    std::optional<std::uint8_t> bodyByte0;
    platform::Status status = platform::kStatusSuccess;
    // Custom messages: reply body byte 0 when the reply carried a body byte.
    std::optional<std::uint8_t> replyByte0;
};
} // namespace sim
