/*
 * Counts scripted failures per operation kind; each Take uses one and erases the entry at zero, so
 * a count of 2 fails the next two operations, then none.
 */
#include "sim/SimOperationFaults.h"

namespace sim
{
void SimOperationFaults::Fail(KernelOperation operation, std::uint32_t count,
                              platform::Status status)
{
    if (count == 0)
        m_faults.erase(operation);
    else
        m_faults[operation] = {count, status};
}

void SimOperationFaults::Clear()
{
    m_faults.clear();
}

bool SimOperationFaults::Take(KernelOperation operation, platform::Status& status)
{
    auto found = m_faults.find(operation);
    if (found == m_faults.end())
        return false;
    // The stored status is handed out on every failure of the count.
    status = found->second.second;
    if (--found->second.first == 0)
        m_faults.erase(found);
    return true;
}
} // namespace sim
