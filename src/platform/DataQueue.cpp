/*
 * Implements a mutex-guarded first-in, first-out queue of byte entries: Append copies a batch to
 * the back, Dequeue copies the front entry out and removes it only when it fits, and the queries
 * read under the same lock.
 */
#include "platform/DataQueue.h"

#include <cstring>

namespace platform
{
void DataQueue::Append(const std::vector<std::vector<std::uint8_t>>& entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.insert(m_entries.end(), entries.begin(), entries.end());
}

bool DataQueue::DataAvailable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_entries.empty();
}

Status DataQueue::Dequeue(void* data, std::uint32_t* dataSize)
{
    if (dataSize == nullptr)
        return kStatusBadArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_entries.empty())
        return kStatusUnderrun;
    const auto& entry = m_entries.front();
    const auto length = static_cast<std::uint32_t>(entry.size());
    // A zero-length entry needs no buffer: with null data and capacity 0 it still dequeues,
    // reporting length 0.
    if (length > *dataSize || (length > 0 && data == nullptr))
    {
        *dataSize = length;
        return kStatusNoSpace;
    }
    if (length > 0)
        std::memcpy(data, entry.data(), length);
    *dataSize = length;
    m_entries.pop_front();
    return kStatusSuccess;
}

std::size_t DataQueue::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}
} // namespace platform
