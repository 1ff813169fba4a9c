/*
 * Forwards each driver-service call to the one ObjectTable returned by ObjectTable::Instance(),
 * which holds the default backend and resolves every handle. A few calls check their arguments
 * here and fail early: a null dictionary, port or queue never reaches the table.
 * NotificationPortCreate asks the backend directly for a port and hands that backend to the new
 * NotificationPort. AddMatchingNotification turns the notification name into a MatchingNotice
 * before the table sees it.
 */
#include "platform/DriverServices.h"

#include "platform/ObjectTable.h"

#include <cstring>

namespace platform
{
namespace
{
// Every function goes through this accessor, so handles made by one call are found by any other
// call in the process.
ObjectTable& Table()
{
    return ObjectTable::Instance();
}
} // namespace

void SetDefaultBackend(std::shared_ptr<KernelBackend> backend)
{
    Table().SetDefaultBackend(std::move(backend));
}

std::shared_ptr<KernelBackend> GetDefaultBackend()
{
    return Table().GetDefaultBackend();
}

std::shared_ptr<MatchingDictionary> ServiceMatching(const char* className)
{
    // Null and "" both give no dictionary, so the functions below that take one only have to check
    // for null.
    if (className == nullptr || *className == '\0')
        return nullptr;
    return std::make_shared<MatchingDictionary>(className);
}

Status GetMatchingServices(std::shared_ptr<MatchingDictionary> matching, ObjectHandle* iterator)
{
    if (matching == nullptr)
        return kStatusBadArgument;
    // Only the class name goes on; the dictionary reference taken by value is dropped when this
    // returns.
    return Table().GetMatchingServices(matching->GetClassName(), iterator);
}

std::unique_ptr<NotificationPort> NotificationPortCreate()
{
    // The backend is chosen once here and moved into the port, so a later SetDefaultBackend does
    // not change the backend this port uses.
    auto backend = Table().DefaultOrEmpty();
    AllocatePortReply reply =
        backend->AllocatePort(AllocatePortRequest{PortKind::ServiceNotification});
    // A refused allocation gives null, and reply.port is used only on success.
    if (reply.status != kStatusSuccess)
        return nullptr;
    return std::make_unique<NotificationPort>(std::move(backend), reply.port);
}

void NotificationPortDestroy(std::unique_ptr<NotificationPort>& port)
{
    // Resetting the owner destroys the port, which invalidates its run-loop source so no
    // registration callback runs afterwards.
    port.reset();
}

std::shared_ptr<RunLoopSource> NotificationPortGetRunLoopSource(NotificationPort* port)
{
    return port != nullptr ? port->GetSource() : nullptr;
}

Status AddMatchingNotification(NotificationPort* port, const char* notificationType,
                               std::shared_ptr<MatchingDictionary> matching,
                               MatchingCallback callback, void* refcon, ObjectHandle* iterator)
{
    if (port == nullptr || notificationType == nullptr || matching == nullptr)
        return kStatusBadArgument;
    MatchingNotice notice;
    // Names are compared by content, so any equal string matches, not only the constants; any
    // other string gives kStatusUnsupported before the table is touched.
    if (std::strcmp(notificationType, kPublishNotification) == 0)
        notice = MatchingNotice::Publish;
    else if (std::strcmp(notificationType, kTerminateNotification) == 0)
        notice = MatchingNotice::Terminate;
    else
        return kStatusUnsupported;
    // The port is dereferenced here only after the null check above.
    return Table().AddMatchingNotification(*port, notice, matching->GetClassName(), callback,
                                           refcon, iterator);
}

ObjectHandle IteratorNext(ObjectHandle iterator)
{
    return Table().IteratorNext(iterator);
}

Status ObjectRelease(ObjectHandle object)
{
    return Table().ObjectRelease(object);
}

Status RegistryEntryGetParentEntry(ObjectHandle entry, const char* plane, ObjectHandle* parent)
{
    return Table().GetParentEntry(entry, plane, parent);
}

Status RegistryEntryGetRegistryEntryID(ObjectHandle entry, std::uint64_t* entryID)
{
    return Table().GetEntryID(entry, entryID);
}

std::unique_ptr<PropertyValue> RegistryEntryCreateProperty(ObjectHandle entry, const char* key)
{
    return Table().CreateProperty(entry, key);
}

Status ServiceOpen(ObjectHandle service, std::uint32_t type, ObjectHandle* connection)
{
    return Table().ServiceOpen(service, type, connection);
}

Status ServiceClose(ObjectHandle connection)
{
    return Table().ServiceClose(connection);
}

Status ConnectCallMethod(ObjectHandle connection, std::uint32_t selector,
                         const std::uint64_t* input, std::uint32_t inputCount,
                         const void* inputStructure, std::size_t inputStructureCount,
                         std::uint64_t* output, std::uint32_t* outputCount, void* outputStructure,
                         std::size_t* outputStructureCount)
{
    return Table().CallMethod(connection, selector, input, inputCount, inputStructure,
                              inputStructureCount, output, outputCount, outputStructure,
                              outputStructureCount);
}

Status ConnectCallScalarMethod(ObjectHandle connection, std::uint32_t selector,
                               const std::uint64_t* input, std::uint32_t inputCount,
                               std::uint64_t* output, std::uint32_t* outputCount)
{
    // Scalar-only form: no input structure (0 bytes) and a null output structure with a null
    // count, which the header allows when its buffer is null.
    return Table().CallMethod(connection, selector, input, inputCount, nullptr, 0, output,
                              outputCount, nullptr, nullptr);
}

PortHandle DataQueueAllocateNotificationPort()
{
    return Table().AllocateDataQueuePort();
}

Status ConnectSetNotificationPort(ObjectHandle connection, std::uint32_t type, PortHandle port,
                                  std::uintptr_t reference)
{
    return Table().SetNotificationPort(connection, type, port, reference);
}

Status ConnectMapMemory(ObjectHandle connection, std::uint32_t type, DataQueue** address)
{
    return Table().MapMemory(connection, type, address);
}

Status ConnectUnmapMemory(ObjectHandle connection, std::uint32_t type, DataQueue* address)
{
    return Table().UnmapMemory(connection, type, address);
}

bool DataQueueDataAvailable(DataQueue* queue)
{
    // A null queue reads as "nothing waiting" rather than an error, so a polling loop just stops.
    return queue != nullptr && queue->DataAvailable();
}

Status DataQueueDequeue(DataQueue* queue, void* data, std::uint32_t* dataSize)
{
    // Unlike DataQueueDataAvailable, a null queue is an error here, since the caller expects an
    // entry to be copied.
    if (queue == nullptr)
        return kStatusBadArgument;
    return queue->Dequeue(data, dataSize);
}

Status PortDestroy(PortHandle port)
{
    return Table().PortDestroy(port);
}

std::unique_ptr<MachPort> MachPortCreateWithPort(PortHandle port, MachPortCallback callback,
                                                 void* info)
{
    // The table does the wrapping, so it can refuse an unknown or already-wrapped port by
    // returning null.
    return Table().WrapPort(port, callback, info);
}

std::shared_ptr<RunLoopSource> MachPortCreateRunLoopSource(MachPort* port)
{
    return port != nullptr ? port->GetSource() : nullptr;
}

void MachPortInvalidate(MachPort* port)
{
    if (port != nullptr)
        port->Invalidate();
}

PortHandle MachPortGetPort(const MachPort* port)
{
    // A null wrapper gives 0, which is never a port that DataQueueAllocateNotificationPort hands
    // out on success.
    return port != nullptr ? port->GetPort() : 0;
}
} // namespace platform
