#pragma once

#include "platform/DataQueue.h"
#include "platform/DriverTypes.h"
#include "platform/KernelBackend.h"
#include "platform/MachPort.h"
#include "platform/MatchingDictionary.h"
#include "platform/NotificationPort.h"
#include "platform/PropertyValue.h"
#include "platform/RunLoop.h"
#include "platform/RunLoopSource.h"
#include "platform/Status.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The driver-service layer: the operations that the device layer needs of the OS driver
// interface (service matching and notifications, registry properties, user-client
// connections with method calls, a notification port and a mapped data queue), one call per
// step, with the same effects. Requests go to a KernelBackend; notices come back through
// the run loop that the caller attached the matching source to, never on another thread.
//
// Every function may be called from any thread. Handles are process-wide.
namespace platform
{
// ---- backend selection (the process-wide "main port") ------------------------------------

// Installs the backend that new discovery uses (NotificationPortCreate,
// GetMatchingServices). Objects made earlier keep the backend they were made with. Null
// installs the empty backend: matching then finds no service and every call fails.
void SetDefaultBackend(std::shared_ptr<KernelBackend> backend);
// The installed backend, or null when none is installed.
std::shared_ptr<KernelBackend> GetDefaultBackend();

// ---- matching --------------------------------------------------------------------------

// A matching dictionary for a service class; null for an empty name. Shared ownership
// stands for the dictionary's references: copying the pointer takes one more, the
// operations below take theirs by value ("consume one reference").
std::shared_ptr<MatchingDictionary> ServiceMatching(const char* className);

// Services present now, as an iterator handle (release it with ObjectRelease).
Status GetMatchingServices(std::shared_ptr<MatchingDictionary> matching, ObjectHandle* iterator);

// ---- notification port of matching notifications ---------------------------------------

// A notification port on the default backend; null when it cannot be made. Destroying it
// (reset, or NotificationPortDestroy) invalidates its run-loop source: no callback of its
// registrations runs afterwards.
std::unique_ptr<NotificationPort> NotificationPortCreate();
void NotificationPortDestroy(std::unique_ptr<NotificationPort>& port);
// The port's run-loop source (the port keeps it; attach it with RunLoop::AddSource).
std::shared_ptr<RunLoopSource> NotificationPortGetRunLoopSource(NotificationPort* port);

// Registers for kPublishNotification or kTerminateNotification on the dictionary. The
// iterator must be drained (IteratorNext until 0) once to arm the notification, and again
// after every callback; the callback runs only through the port's run-loop source on the
// loop it is attached to, with the reference and the iterator handle.
Status AddMatchingNotification(NotificationPort* port, const char* notificationType,
                               std::shared_ptr<MatchingDictionary> matching,
                               MatchingCallback callback, void* refcon, ObjectHandle* iterator);

// ---- iterators and registry entries ------------------------------------------------------

// The next object of an iterator with one reference for the caller, or 0 at the end (which,
// for a notification iterator, re-arms its notification).
ObjectHandle IteratorNext(ObjectHandle iterator);
// Gives back one reference of a registry entry or an iterator (releasing a notification
// iterator ends its registration).
Status ObjectRelease(ObjectHandle object);

// The parent of an entry in a plane (kServicePlane), with one reference for the caller.
Status RegistryEntryGetParentEntry(ObjectHandle entry, const char* plane, ObjectHandle* parent);

// The entry's registry id: stays the same for as long as the entry exists, whatever handle
// names it, and is never reused for another entry of the same backend (a DAC plugged in
// again, or served again after a restart of its service, gets a new one).
Status RegistryEntryGetRegistryEntryID(ObjectHandle entry, std::uint64_t* entryID);

// A property of an entry as an owned value; null when the entry has none of that name.
std::unique_ptr<PropertyValue> RegistryEntryCreateProperty(ObjectHandle entry, const char* key);

// ---- user-client connection --------------------------------------------------------------

// Opens a user client of the given type (0) on a service into a connection handle.
Status ServiceOpen(ObjectHandle service, std::uint32_t type, ObjectHandle* connection);
// Closes the user client; the handle and its data queue become invalid.
Status ServiceClose(ObjectHandle connection);

// One synchronous call of the method table. Scalars are 64-bit; outputCount and
// outputStructureCount are capacities in and returned counts out (either may be null when
// its buffer is). A reply larger than a capacity is cut to it and kStatusOverrun returned.
Status ConnectCallMethod(ObjectHandle connection, std::uint32_t selector,
                         const std::uint64_t* input, std::uint32_t inputCount,
                         const void* inputStructure, std::size_t inputStructureCount,
                         std::uint64_t* output, std::uint32_t* outputCount, void* outputStructure,
                         std::size_t* outputStructureCount);
Status ConnectCallScalarMethod(ObjectHandle connection, std::uint32_t selector,
                               const std::uint64_t* input, std::uint32_t inputCount,
                               std::uint64_t* output, std::uint32_t* outputCount);

// ---- data queue and its notification port ------------------------------------------------

// Makes the port on which a connection signals new queue entries; 0 when it fails.
PortHandle DataQueueAllocateNotificationPort();
// Hands the port to the connection as notification type 0 with a reference.
Status ConnectSetNotificationPort(ObjectHandle connection, std::uint32_t type, PortHandle port,
                                  std::uintptr_t reference);
// Maps memory type 0 of the connection (its data queue) and gives its address.
Status ConnectMapMemory(ObjectHandle connection, std::uint32_t type, DataQueue** address);
Status ConnectUnmapMemory(ObjectHandle connection, std::uint32_t type, DataQueue* address);

// Whether an entry waits in the queue.
bool DataQueueDataAvailable(DataQueue* queue);
// Copies the next entry into data and its length into dataSize (capacity in). An entry
// larger than the capacity stays in the queue (kStatusNoSpace, dataSize set to its length);
// an empty queue gives kStatusUnderrun.
Status DataQueueDequeue(DataQueue* queue, void* data, std::uint32_t* dataSize);

// Destroys a port (after its wrapper was invalidated).
Status PortDestroy(PortHandle port);

// ---- wrapped port ------------------------------------------------------------------------

// Wraps a port so that each signal on it calls the callback with the info pointer; null when
// the port is unknown or wrapped already.
std::unique_ptr<MachPort> MachPortCreateWithPort(PortHandle port, MachPortCallback callback,
                                                 void* info);
// The wrapper's run-loop source (shared: the loop holds a reference while it is attached).
std::shared_ptr<RunLoopSource> MachPortCreateRunLoopSource(MachPort* port);
// Stops the wrapper: its callback does not run any more, also for signals already posted.
void MachPortInvalidate(MachPort* port);
PortHandle MachPortGetPort(const MachPort* port);
} // namespace platform
