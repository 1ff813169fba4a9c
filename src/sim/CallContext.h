#pragma once

#include "sim/CallRecord.h"

#include <cstdint>
#include <optional>

namespace sim
{
// What a call hook sees before the simulated driver handles a method call.
struct CallContext
{
    DacId dac = 0;
    std::uint32_t selector = 0;
    std::optional<std::uint32_t> messageType; // custom messages only
    std::optional<std::uint8_t> bodyByte0;
};
} // namespace sim
