#pragma once

#include "platform/Status.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace platform
{
// The data queue that a connection maps into the process: entries pushed by the driver,
// taken out in order by DataQueueDequeue. Thread-safe.
class DataQueue
{
public:
    void Append(const std::vector<std::vector<std::uint8_t>>& entries);
    bool DataAvailable() const;
    // Copies the next entry when it fits the capacity (dataSize in) and removes it; an entry
    // that does not fit stays (kStatusNoSpace, dataSize = its length); empty: kStatusUnderrun.
    Status Dequeue(void* data, std::uint32_t* dataSize);
    std::size_t Size() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::vector<std::uint8_t>> m_entries;
};
} // namespace platform
