#pragma once

#include "platform/DataQueue.h"
#include "platform/DriverTypes.h"
#include "platform/KernelBackend.h"
#include "platform/PropertyValue.h"
#include "platform/RunLoopSource.h"
#include "platform/TwoWayMap.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform
{
class MachPort;
class NotificationPort;

// The state behind the driver-service functions: the process-wide table of handles (registry
// entries, iterators, connections, ports), the installed backend, and the delivery of the
// backends' notices to run-loop sources. No backend is called while the table's lock is
// held, and no notice runs a callback directly: it signals a source.
class ObjectTable
{
public:
    static ObjectTable& Instance();

    ObjectTable();
    ~ObjectTable();

    void SetDefaultBackend(std::shared_ptr<KernelBackend> backend);
    std::shared_ptr<KernelBackend> GetDefaultBackend() const;
    // The installed backend, or the empty one.
    std::shared_ptr<KernelBackend> DefaultOrEmpty() const;

    Status GetMatchingServices(const std::string& className, ObjectHandle* iterator);
    Status AddMatchingNotification(NotificationPort& port, MatchingNotice notice,
                                   const std::string& className, MatchingCallback callback,
                                   void* refcon, ObjectHandle* iterator);
    ObjectHandle IteratorNext(ObjectHandle iterator);
    Status ObjectRelease(ObjectHandle object);
    Status GetParentEntry(ObjectHandle entry, const char* plane, ObjectHandle* parent);
    std::unique_ptr<PropertyValue> CreateProperty(ObjectHandle entry, const char* key);
    Status GetEntryID(ObjectHandle entry, std::uint64_t* entryID) const;

    Status ServiceOpen(ObjectHandle service, std::uint32_t type, ObjectHandle* connection);
    Status ServiceClose(ObjectHandle connection);
    Status CallMethod(ObjectHandle connection, std::uint32_t selector, const std::uint64_t* input,
                      std::uint32_t inputCount, const void* inputStructure,
                      std::size_t inputStructureCount, std::uint64_t* output,
                      std::uint32_t* outputCount, void* outputStructure,
                      std::size_t* outputStructureCount);

    PortHandle AllocateDataQueuePort();
    Status SetNotificationPort(ObjectHandle connection, std::uint32_t type, PortHandle port,
                               std::uintptr_t reference);
    Status MapMemory(ObjectHandle connection, std::uint32_t type, DataQueue** address);
    Status UnmapMemory(ObjectHandle connection, std::uint32_t type, DataQueue* address);
    Status PortDestroy(PortHandle port);

    std::unique_ptr<MachPort> WrapPort(PortHandle port, MachPortCallback callback, void* info);
    void UnbindWrapper(PortHandle port, const MachPort* wrapper);

    // Notices of one backend (called by that backend's sink, any thread).
    void OnServiceNotice(const KernelBackend* backend, const ServiceNotice& notice);
    void OnQueueNotice(const KernelBackend* backend, const QueueNotice& notice);

    // Counts of live objects, for tests of handle lifetimes.
    struct Counts
    {
        std::size_t entries = 0;
        std::size_t iterators = 0;
        std::size_t connections = 0;
        std::size_t ports = 0;
        std::size_t mappedQueues = 0;
    };
    Counts GetCounts() const;

private:
    using Key = std::pair<const KernelBackend*, BackendId>;

    struct Entry
    {
        std::shared_ptr<KernelBackend> backend;
        BackendId id = 0;
        unsigned refs = 0;
    };
    struct Iterator
    {
        std::shared_ptr<KernelBackend> backend;
        std::deque<BackendId> items;
        bool notification = false;
        BackendId registration = 0;
        bool armed = false;
        std::weak_ptr<RunLoopSource> source;
        MatchingCallback callback = nullptr;
        void* refcon = nullptr;
    };
    struct Connection
    {
        std::shared_ptr<KernelBackend> backend;
        BackendId id = 0;
        std::shared_ptr<DataQueue> queue;
        PortHandle port = 0;
    };
    struct Port
    {
        std::shared_ptr<KernelBackend> backend;
        BackendId id = 0;
        const MachPort* wrapper = nullptr;
        std::weak_ptr<RunLoopSource> source;
        std::function<void()> fire;
        // Signals that came before the port was wrapped; the wrapper receives them.
        std::size_t unwrappedSignals = 0;
    };
    class BackendSink;

    // A handle's backend and its id there, copied under the lock so that the backend can be
    // called without it; empty when the handle names no such record.
    using BackendRef = std::pair<std::shared_ptr<KernelBackend>, BackendId>;
    template <typename Records>
    std::optional<BackendRef> FindBackendRef(const Records& records, ObjectHandle handle) const;

    ObjectHandle NewHandleLocked();
    ObjectHandle AdoptEntryLocked(const std::shared_ptr<KernelBackend>& backend, BackendId id);
    bool IsLiveIterator(ObjectHandle handle) const;
    void SignalPort(PortHandle port);

    mutable std::mutex m_mutex;
    std::shared_ptr<KernelBackend> m_default;
    std::shared_ptr<KernelBackend> m_empty;
    std::vector<std::pair<std::weak_ptr<KernelBackend>, std::shared_ptr<BackendSink>>> m_sinks;

    ObjectHandle m_nextHandle = 0x1000;
    // Each found again by its key: the backend's entry, a notification's registration, the
    // backend's connection.
    TwoWayMap<ObjectHandle, Key, Entry> m_entries;
    TwoWayMap<ObjectHandle, Key, Iterator> m_iterators;
    TwoWayMap<ObjectHandle, Key, Connection> m_connections;
    std::unordered_map<PortHandle, Port> m_ports;
    std::unordered_map<const DataQueue*, std::shared_ptr<DataQueue>> m_mapped;
    // Service notices that overtook the reply naming their registration (a DAC plugged in on
    // another thread while the registration was under way).
    std::map<Key, std::vector<BackendId>> m_earlyServices;
};
} // namespace platform
