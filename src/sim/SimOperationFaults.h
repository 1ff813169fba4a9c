#pragma once

#include "platform/Status.h"
#include "sim/KernelOperation.h"

#include <cstdint>
#include <map>
#include <utility>

namespace sim
{
// Kernel-wide scripted failures of backend operations: the next count operations of a kind
// fail with a status. Not thread-safe: the kernel holds its lock.
class SimOperationFaults
{
public:
    // Fails the next count operations of the kind; 0 clears it.
    void Fail(KernelOperation operation, std::uint32_t count, platform::Status status);
    void Clear();
    // True, with the status, when this operation is to fail (it uses up one count).
    bool Take(KernelOperation operation, platform::Status& status);

private:
    std::map<KernelOperation, std::pair<std::uint32_t, platform::Status>> m_faults;
};
} // namespace sim
