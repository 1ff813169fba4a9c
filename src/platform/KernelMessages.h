#pragma once

#include "platform/PropertyValue.h"
#include "platform/Status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The messages between the driver-service facade and a kernel backend. Every request, reply
// and pushed notice is one of these plain value records, so a backend may live in this
// process or behind a socket; the facade cannot tell the difference.
//
// Ids in these records are the backend's own 64-bit names for its objects (registry
// entries, matching registrations, connections, ports). They never reach the device layer,
// which sees the facade's 32-bit handles only. A backend never reuses an id.
namespace platform
{
using BackendId = std::uint64_t;

// Which notification a matching registration asks for.
enum class MatchingNotice : std::uint8_t
{
    Publish,  // "IOServicePublish": services that appear
    Terminate // "IOServiceTerminate": services that go away
};

// What a port allocated by the backend is for.
enum class PortKind : std::uint8_t
{
    ServiceNotification, // the notification port of matching notifications
    DataQueue            // the port on which a connection signals new queue entries
};

// ---- requests and replies -------------------------------------------------------------

struct StatusReply
{
    Status status = kStatusSuccess;
};

// The services of a class that exist now.
struct MatchServicesRequest
{
    std::string className;
};
struct MatchServicesReply
{
    Status status = kStatusSuccess;
    std::vector<BackendId> services;
};

// Registers for publish or terminate notices of a class. For Publish the reply lists the
// services present now (what the first drain of the iterator yields); for Terminate it is
// empty. Later notices arrive as ServiceNotice with the registration id.
struct RegisterMatchingRequest
{
    std::string className;
    MatchingNotice notice = MatchingNotice::Publish;
};
struct RegisterMatchingReply
{
    Status status = kStatusSuccess;
    BackendId registration = 0;
    std::vector<BackendId> initial;
};
struct UnregisterMatchingRequest
{
    BackendId registration = 0;
};

// The parent of an entry in a registry plane.
struct ParentRequest
{
    BackendId entry = 0;
    std::string plane;
};
struct ParentReply
{
    Status status = kStatusSuccess; // kStatusNoDevice when the entry has no parent
    BackendId parent = 0;
};

// One property of an entry; absent when the entry has none of that name.
struct PropertyRequest
{
    BackendId entry = 0;
    std::string key;
};
struct PropertyReply
{
    std::optional<PropertyValue> value;
};

// The facade no longer holds a handle to this entry.
struct ReleaseEntryRequest
{
    BackendId entry = 0;
};

// Allocates a port (the facade keeps the port; the backend may refuse, e.g. by fault).
struct AllocatePortRequest
{
    PortKind kind = PortKind::DataQueue;
};
struct AllocatePortReply
{
    Status status = kStatusSuccess;
    BackendId port = 0;
};
struct DestroyPortRequest
{
    BackendId port = 0;
};

// Opens a user client of the given type on a service.
struct OpenServiceRequest
{
    BackendId service = 0;
    std::uint32_t type = 0;
};
struct OpenServiceReply
{
    Status status = kStatusSuccess;
    BackendId connection = 0;
};

struct CloseConnectionRequest
{
    BackendId connection = 0;
};

// Hands a port to a connection: the connection signals it (QueueNotice) from now on.
struct SetNotificationPortRequest
{
    BackendId connection = 0;
    std::uint32_t type = 0;
    BackendId port = 0;
    std::uint64_t reference = 0;
};

// Maps or unmaps a memory type of a connection (type 0: the data queue). The queue's
// contents travel in QueueNotice; mapping only checks that the connection offers the type.
struct MapMemoryRequest
{
    BackendId connection = 0;
    std::uint32_t type = 0;
    bool map = true; // false: unmap
};

// One method-table call. The capacities are what the caller offers; the reply carries what
// the driver returned (the facade copies at most the capacities and reports an overrun).
struct CallMethodRequest
{
    BackendId connection = 0;
    std::uint32_t selector = 0;
    std::vector<std::uint64_t> scalarInput;
    std::vector<std::uint8_t> structureInput;
    std::uint32_t scalarOutputCapacity = 0;
    std::uint64_t structureOutputCapacity = 0;
};
struct CallMethodReply
{
    Status status = kStatusSuccess;
    std::vector<std::uint64_t> scalarOutput;
    std::vector<std::uint8_t> structureOutput;
};

// ---- notices pushed by the backend, from any thread --------------------------------------

// Services that matched a registration since its last notice.
struct ServiceNotice
{
    BackendId registration = 0;
    std::vector<BackendId> services;
};

// Entries appended to a connection's data queue, in order; when signal is set the
// connection's notification port is signalled once after they were appended.
struct QueueNotice
{
    BackendId connection = 0;
    std::vector<std::vector<std::uint8_t>> entries;
    bool signal = true;
};
} // namespace platform
