#pragma once

// Status codes of the driver-service layer. Every operation that talks to a driver returns
// one of these (or whatever the driver's method returned); 0 is success. The values follow
// the kernel's return-code space so that codes travel unchanged between the layers.
namespace platform
{
using Status = int;

constexpr Status kStatusSuccess = 0;
// A resource was not created, or a service was missing.
constexpr Status kStatusError = static_cast<Status>(0xe00002bcu);
// Out of memory.
constexpr Status kStatusNoMemory = static_cast<Status>(0xe00002bdu);
// The object behind a handle no longer exists (unplugged device, dead connection, no parent).
constexpr Status kStatusNoDevice = static_cast<Status>(0xe00002c0u);
// An argument check failed (wrong handle kind, wrong argument shape of a method call).
constexpr Status kStatusBadArgument = static_cast<Status>(0xe00002c2u);
// A buffer is too small (a queue entry that does not fit the caller's capacity).
constexpr Status kStatusNoSpace = static_cast<Status>(0xe00002c4u);
// The request is not supported (unknown selector, unknown notification or memory type).
constexpr Status kStatusUnsupported = static_cast<Status>(0xe00002c7u);
// The connection is not open.
constexpr Status kStatusNotOpen = static_cast<Status>(0xe00002cdu);
// Another client holds the object for itself (a DAC's firmware update belongs to the
// connection that started it).
constexpr Status kStatusExclusiveAccess = static_cast<Status>(0xe00002c5u);
// The transport to the driver failed (service backend unreachable).
constexpr Status kStatusIpcError = static_cast<Status>(0xe00002bfu);
// Nothing to read (dequeue on an empty queue).
constexpr Status kStatusUnderrun = static_cast<Status>(0xe00002e7u);
// The driver returned more than the caller's capacity; the reply was cut to the capacity.
constexpr Status kStatusOverrun = static_cast<Status>(0xe00002e8u);
} // namespace platform
