#pragma once

#include "sim/CallRecord.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace sim
{
// The kernel's log of the calls it handled: the latest records up to a limit, stamped by a
// clock (microseconds since the log was made, or a test's own), and a sink that sees every
// record as it is logged. Thread-safe.
class SimCallLog
{
public:
    SimCallLog() = default;

    SimCallLog(const SimCallLog&) = delete;
    SimCallLog& operator=(const SimCallLog&) = delete;

    // Appends a record. The caller holds its own lock so that the log keeps the order in
    // which the calls were handled; it is released once the log's lock is taken, before the
    // sink runs.
    void Append(std::unique_lock<std::mutex>& callerLock, CallRecord record);

    std::vector<CallRecord> Records() const;
    void Clear();
    void SetSink(std::function<void(const CallRecord&)> sink);
    void SetClock(std::function<std::uint64_t()> clock);
    void SetLimit(std::size_t records);
    // The log's clock now (microseconds), as a record logged now would be stamped.
    std::uint64_t Now() const;

private:
    std::uint64_t NowLocked() const;

    static constexpr std::size_t kDefaultLimit = 200000;

    mutable std::mutex m_mutex;
    std::deque<CallRecord> m_records;
    std::size_t m_limit = kDefaultLimit;
    std::function<void(const CallRecord&)> m_sink;
    std::function<std::uint64_t()> m_clock;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
} // namespace sim
