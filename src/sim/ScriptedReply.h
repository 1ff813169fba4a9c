#pragma once

#include "platform/Status.h"

#include <cstdint>

namespace sim
{
// One scripted answer of a DAC command (message 402): either a failed call with a status,
// or a successful call whose reply body byte 0 is the answer.
struct ScriptedReply
{
    platform::Status status = platform::kStatusSuccess;
    std::uint8_t answer = 0;

    static ScriptedReply Answer(std::uint8_t answer) { return {platform::kStatusSuccess, answer}; }
    static ScriptedReply Fail(platform::Status status) { return {status, 0}; }
};
} // namespace sim
