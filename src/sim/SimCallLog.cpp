/*
 * Keeps a bounded, time-stamped list of handled calls under its own mutex. Append stamps each
 * record, hands it to the optional sink, then stores it and drops the oldest records over the
 * limit. Records returns a copy.
 */
#include "sim/SimCallLog.h"

namespace sim
{
void SimCallLog::Append(std::unique_lock<std::mutex>& callerLock, CallRecord record)
{
    // The log's lock is taken before the caller's lock is released, so no second caller can slip
    // in between and records keep the order in which calls were handled.
    std::unique_lock<std::mutex> lock(m_mutex);
    callerLock.unlock();
    record.timeMicros = NowLocked();
    if (m_sink)
        m_sink(record);
    m_records.push_back(std::move(record));
    // The oldest records go first. With a limit of 0 nothing is kept, but the sink still sees
    // every record.
    while (m_records.size() > m_limit)
        m_records.pop_front();
}

std::vector<CallRecord> SimCallLog::Records() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_records.begin(), m_records.end()};
}

void SimCallLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}

void SimCallLog::SetSink(std::function<void(const CallRecord&)> sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
}

void SimCallLog::SetClock(std::function<std::uint64_t()> clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

void SimCallLog::SetLimit(std::size_t records)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = records;
    while (m_records.size() > records)
        m_records.pop_front();
}

std::uint64_t SimCallLog::Now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return NowLocked();
}

std::uint64_t SimCallLog::NowLocked() const
{
    // A test's clock, when set, replaces the steady clock, so stamps can be predictable.
    if (m_clock)
        return m_clock();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - m_start)
                                          .count());
}
} // namespace sim
