/*
 * Keeps fault scripts per selector and counts each selector's calls. The kernel calls TakeFailure
 * once per call to learn whether that call fails, and ApplyOversize to swap in an oversized reply.
 * A script for an exact call number is checked before a next-calls script.
 */
#include "sim/SimCallFaults.h"

namespace sim
{
namespace
{
constexpr std::uint8_t kOversizedFill = 0xA5;
} // namespace

void SimCallFaults::FailCall(std::uint32_t selector, std::uint32_t nth, platform::Status status)
{
    // The target is an absolute call number: with 5 calls counted, nth 2 fails call 7. Zero is
    // ignored, because it would name a call already made.
    if (nth > 0)
        m_failAt[selector][m_calls[selector] + nth] = status;
}

void SimCallFaults::FailNextCalls(std::uint32_t selector, std::uint32_t count,
                                  platform::Status status)
{
    m_failNext[selector] = {count, status};
}

void SimCallFaults::Oversize(std::uint32_t selector, std::size_t bytes, std::uint32_t count)
{
    m_oversized[selector] = {bytes, count};
}

void SimCallFaults::Clear()
{
    m_failAt.clear();
    m_failNext.clear();
    m_oversized.clear();
}

bool SimCallFaults::TakeFailure(std::uint32_t selector, platform::Status& status)
{
    // Every call is counted, including those that go on to fail, so call numbers set by FailCall
    // stay aligned with real calls.
    const std::uint64_t call = ++m_calls[selector];
    auto failAt = m_failAt.find(selector);
    if (failAt != m_failAt.end() && failAt->second.count(call) != 0)
    {
        status = failAt->second[call];
        failAt->second.erase(call);
        return true;
    }
    auto failNext = m_failNext.find(selector);
    if (failNext != m_failNext.end() && failNext->second.first > 0)
    {
        status = failNext->second.second;
        // Each failed call uses up one of the count, and the entry goes once none remain.
        if (--failNext->second.first == 0)
            m_failNext.erase(failNext);
        return true;
    }
    return false;
}

void SimCallFaults::ApplyOversize(std::uint32_t selector,
                                  std::vector<std::uint8_t>& structureOutput)
{
    auto oversized = m_oversized.find(selector);
    if (oversized == m_oversized.end())
        return;
    // The whole output becomes that many 0xA5 bytes, whatever the real reply held. Each call uses
    // up one of the count.
    structureOutput.assign(oversized->second.first, kOversizedFill);
    if (--oversized->second.second == 0)
        m_oversized.erase(oversized);
}
} // namespace sim
