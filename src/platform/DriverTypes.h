#pragma once

#include <cstdint>

// Handle and callback types of the driver-service layer.
namespace platform
{
class MachPort;

// A 32-bit handle naming a registry entry (a service is a registry entry), an iterator or a
// connection. 0 is never a valid handle. Every handle that an operation hands out carries one
// reference, given back with ObjectRelease (a connection is given back with ServiceClose).
using ObjectHandle = unsigned int;
// A 32-bit port name (notification port of a data queue).
using PortHandle = unsigned int;

constexpr ObjectHandle kNullHandle = 0;

// Run-loop modes. Both behave alike here; they are kept so that callers name the mode their
// algorithm asks for.
enum class RunLoopMode
{
    Default,
    Common
};

// Entry point of a matching notification: the reference given at registration and the
// notification's iterator (drain it to re-arm the notification).
using MatchingCallback = void (*)(void* refcon, unsigned int iterator);

// Entry point of a wrapped port: the port object, the message (always null here: the message
// only says "look at the queue"), its size and the info pointer given at creation.
using MachPortCallback = void (*)(MachPort* port, void* message, long size, void* info);

// Notification names of AddMatchingNotification.
inline constexpr const char* kPublishNotification = "IOServicePublish";
inline constexpr const char* kTerminateNotification = "IOServiceTerminate";
// The registry plane in which parents are looked up.
inline constexpr const char* kServicePlane = "IOService";
} // namespace platform
