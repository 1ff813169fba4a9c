#pragma once

namespace sim
{
// Backend operations whose failure can be injected kernel-wide (SimKernel::FailOperation).
enum class KernelOperation
{
    MatchServices,
    RegisterMatching,
    AllocatePort,
    OpenService,
    SetNotificationPort,
    MapMemory,
    CloseConnection
};
} // namespace sim
