#pragma once

#include "platform/Status.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace sim
{
// The scripted failures of one DAC's method calls, by selector: fail the nth call from now,
// fail the next calls, or answer with an oversized structure. Not thread-safe: the kernel
// holds its lock.
class SimCallFaults
{
public:
    void FailCall(std::uint32_t selector, std::uint32_t nth, platform::Status status);
    void FailNextCalls(std::uint32_t selector, std::uint32_t count, platform::Status status);
    void Oversize(std::uint32_t selector, std::size_t bytes, std::uint32_t count);
    // Clears every script; the calls counted so far stay counted.
    void Clear();

    // Counts a call of the selector; true, with the status to answer, when it is to fail.
    bool TakeFailure(std::uint32_t selector, platform::Status& status);
    // Replaces the structure output of a call that is to answer oversized.
    void ApplyOversize(std::uint32_t selector, std::vector<std::uint8_t>& structureOutput);

private:
    std::map<std::uint32_t, std::uint64_t> m_calls;
    std::map<std::uint32_t, std::map<std::uint64_t, platform::Status>> m_failAt;
    std::map<std::uint32_t, std::pair<std::uint32_t, platform::Status>> m_failNext;
    std::map<std::uint32_t, std::pair<std::size_t, std::uint32_t>> m_oversized;
};
} // namespace sim
