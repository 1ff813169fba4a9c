/*
 * Each public call copies a handle's backend and id under the mutex, calls the backend without the
 * lock, and then locks again to record the result, looking the handle up a second time where it
 * may have gone meanwhile. Entries are keyed by backend and id, so one backend entry has one
 * handle with a reference count. Every record holds its own shared backend pointer, so its backend
 * stays alive after SetDefaultBackend installs another. Notices come in through one BackendSink
 * per backend, fill iterator queues or data queues, and become work signalled on run-loop sources;
 * service notices for a registration not yet recorded are parked until AddMatchingNotification
 * records it.
 */
#include "platform/ObjectTable.h"

#include "platform/EmptyBackend.h"
#include "platform/MachPort.h"
#include "platform/NoDestructor.h"
#include "platform/NotificationPort.h"

#include <algorithm>
#include <cstring>

namespace platform
{
namespace
{
// Bound on buffered early notices, so ids that never get registered cannot grow it.
constexpr std::size_t kMaxEarlyRegistrations = 256;

// These overloads let FindBackendRef take either the plain map of ports or a keyed TwoWayMap; both
// give null for an unknown handle.
template <typename Record>
const Record* FindRecord(const std::unordered_map<ObjectHandle, Record>& records,
                         ObjectHandle handle)
{
    auto found = records.find(handle);
    return found != records.end() ? &found->second : nullptr;
}

template <typename Key, typename Record>
const Record* FindRecord(const TwoWayMap<ObjectHandle, Key, Record>& records, ObjectHandle handle)
{
    return records.Find(handle);
}
} // namespace

// Forwards one backend's notices to the table, naming the backend.
class ObjectTable::BackendSink final : public NoticeSink
{
public:
    // The raw backend pointer serves only as the first half of a Key when the table looks records
    // up; the sink never calls through it.
    BackendSink(ObjectTable& table, const KernelBackend* backend)
        : m_table(table), m_backend(backend)
    {
    }

    void OnServiceNotice(const ServiceNotice& notice) override
    {
        m_table.OnServiceNotice(m_backend, notice);
    }
    void OnQueueNotice(const QueueNotice& notice) override
    {
        m_table.OnQueueNotice(m_backend, notice);
    }

private:
    ObjectTable& m_table;
    const KernelBackend* const m_backend;
};

// The function-local static is built on first use and never destroyed, so objects torn down at
// process exit can still reach the table.
ObjectTable& ObjectTable::Instance()
{
    static NoDestructor<ObjectTable> table;
    return table.Get();
}

ObjectTable::ObjectTable() : m_empty(std::make_shared<EmptyBackend>())
{
}

ObjectTable::~ObjectTable() = default;

// Sinks of expired backends are pruned first. A backend already in m_sinks keeps its sink, so
// reinstalling it does not attach a second one. The new sink is attached only after the lock is
// released. Passing null clears the default, and DefaultOrEmpty then answers with the empty
// backend.
void ObjectTable::SetDefaultBackend(std::shared_ptr<KernelBackend> backend)
{
    std::shared_ptr<BackendSink> sink;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sinks.erase(std::remove_if(m_sinks.begin(), m_sinks.end(),
                                     [](const auto& s) { return s.first.expired(); }),
                      m_sinks.end());
        if (backend != nullptr)
        {
            auto it = std::find_if(m_sinks.begin(), m_sinks.end(),
                                   [&backend](const auto& s) { return s.first.lock() == backend; });
            if (it == m_sinks.end())
            {
                sink = std::make_shared<BackendSink>(*this, backend.get());
                m_sinks.emplace_back(backend, sink);
            }
        }
        m_default = backend;
    }
    if (sink != nullptr)
        backend->AttachNoticeSink(sink);
}

std::shared_ptr<KernelBackend> ObjectTable::GetDefaultBackend() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_default;
}

std::shared_ptr<KernelBackend> ObjectTable::DefaultOrEmpty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_default != nullptr ? m_default : m_empty;
}

template <typename Records>
std::optional<ObjectTable::BackendRef> ObjectTable::FindBackendRef(const Records& records,
                                                                   ObjectHandle handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* record = FindRecord(records, handle);
    if (record == nullptr)
        return std::nullopt;
    return BackendRef{record->backend, record->id};
}

// The caller must hold m_mutex. The counter starts at 0x1000 and skips kNullHandle and any handle
// still held in one of the four tables, so after the counter wraps a live handle is not handed out
// a second time.
ObjectHandle ObjectTable::NewHandleLocked()
{
    for (;;)
    {
        const ObjectHandle handle = m_nextHandle++;
        if (handle == kNullHandle)
            continue;
        if (!m_entries.Contains(handle) && !m_iterators.Contains(handle) &&
            !m_connections.Contains(handle) && m_ports.count(handle) == 0)
            return handle;
    }
}

// The same backend and id give the same handle. If IteratorNext reaches id 7 twice, one handle
// with refs 2 comes back both times, and the backend entry is released only after two
// ObjectRelease calls.
ObjectHandle ObjectTable::AdoptEntryLocked(const std::shared_ptr<KernelBackend>& backend,
                                           BackendId id)
{
    const Key key{backend.get(), id};
    if (const std::optional<ObjectHandle> held = m_entries.HandleOf(key))
    {
        ++m_entries.Find(*held)->refs;
        return *held;
    }
    const ObjectHandle handle = NewHandleLocked();
    m_entries.Insert(handle, Entry{backend, id, 1}, key);
    return handle;
}

// The iterator holds the matches as they were at call time and the backend that found them. Since
// it is not a notification, draining it never arms anything.
Status ObjectTable::GetMatchingServices(const std::string& className, ObjectHandle* iterator)
{
    if (iterator == nullptr)
        return kStatusBadArgument;
    auto backend = DefaultOrEmpty();
    MatchServicesReply reply = backend->MatchServices(MatchServicesRequest{className});
    if (reply.status != kStatusSuccess)
        return reply.status;
    std::lock_guard<std::mutex> lock(m_mutex);
    const ObjectHandle handle = NewHandleLocked();
    Iterator& it = m_iterators.Insert(handle, Iterator{});
    it.backend = std::move(backend);
    it.items.assign(reply.services.begin(), reply.services.end());
    *iterator = handle;
    return kStatusSuccess;
}

// The registration id becomes the iterator's key, which is how OnServiceNotice finds it. The
// iterator starts unarmed with the initial matches queued, so no callback runs until the caller
// drains it with IteratorNext. A notice arriving between RegisterMatching and taking the lock
// finds no iterator yet and is parked in m_earlyServices.
Status ObjectTable::AddMatchingNotification(NotificationPort& port, MatchingNotice notice,
                                            const std::string& className, MatchingCallback callback,
                                            void* refcon, ObjectHandle* iterator)
{
    if (iterator == nullptr || callback == nullptr)
        return kStatusBadArgument;
    const auto& backend = port.GetBackend();
    RegisterMatchingReply reply =
        backend->RegisterMatching(RegisterMatchingRequest{className, notice});
    if (reply.status != kStatusSuccess)
        return reply.status;
    std::lock_guard<std::mutex> lock(m_mutex);
    const ObjectHandle handle = NewHandleLocked();
    const Key key{backend.get(), reply.registration};
    Iterator& it = m_iterators.Insert(handle, Iterator{}, key);
    it.backend = backend;
    it.items.assign(reply.initial.begin(), reply.initial.end());
    it.notification = true;
    it.registration = reply.registration;
    it.source = port.GetSource();
    it.callback = callback;
    it.refcon = refcon;
    // Early notices were parked under this same key by OnServiceNotice.
    auto early = m_earlyServices.find(key);
    if (early != m_earlyServices.end())
    {
        // They wait in the iterator; the first drain finds them.
        it.items.insert(it.items.end(), early->second.begin(), early->second.end());
        m_earlyServices.erase(early);
    }
    *iterator = handle;
    return kStatusSuccess;
}

// Each non-null handle returned is a reference the caller must give back with ObjectRelease.
ObjectHandle ObjectTable::IteratorNext(ObjectHandle iterator)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Iterator* const found = m_iterators.Find(iterator);
    if (found == nullptr)
        return kNullHandle;
    Iterator& it = *found;
    if (it.items.empty())
    {
        // Drained: the next notice may call back again.
        it.armed = it.notification;
        return kNullHandle;
    }
    const BackendId id = it.items.front();
    it.items.pop_front();
    return AdoptEntryLocked(it.backend, id);
}

// Entries are tried first, then iterators; any other handle, such as a connection or port, gives
// kStatusBadArgument. The backend is told after the lock is dropped, and a zero id in
// releasedEntry or unregistered means there is nothing to send. A plain matching iterator sends
// nothing.
Status ObjectTable::ObjectRelease(ObjectHandle object)
{
    std::shared_ptr<KernelBackend> backend;
    BackendId releasedEntry = 0;
    BackendId unregistered = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Entry* const entry = m_entries.Find(object))
        {
            // Only the last reference removes the record and releases the backend entry.
            if (--entry->refs > 0)
                return kStatusSuccess;
            std::optional<Entry> released = m_entries.Take(object);
            backend = std::move(released->backend);
            releasedEntry = released->id;
        }
        else
        {
            std::optional<Iterator> it = m_iterators.Take(object);
            if (!it)
                return kStatusBadArgument;
            backend = std::move(it->backend);
            if (it->notification)
                unregistered = it->registration;
        }
    }
    if (releasedEntry != 0)
        backend->ReleaseEntry(ReleaseEntryRequest{releasedEntry});
    if (unregistered != 0)
        backend->UnregisterMatching(UnregisterMatchingRequest{unregistered});
    return kStatusSuccess;
}

// The parent goes through AdoptEntryLocked, so if the caller already holds a handle to it, that
// handle comes back with one more reference.
Status ObjectTable::GetParentEntry(ObjectHandle entry, const char* plane, ObjectHandle* parent)
{
    if (parent == nullptr || plane == nullptr)
        return kStatusBadArgument;
    auto target = FindBackendRef(m_entries, entry);
    if (!target)
        return kStatusBadArgument;
    const auto& [backend, id] = *target;
    ParentReply reply = backend->GetParentEntry(ParentRequest{id, plane});
    if (reply.status != kStatusSuccess)
        return reply.status;
    std::lock_guard<std::mutex> lock(m_mutex);
    *parent = AdoptEntryLocked(backend, reply.parent);
    return kStatusSuccess;
}

// The entry ID is the backend's own id for the entry.
Status ObjectTable::GetEntryID(ObjectHandle entry, std::uint64_t* entryID) const
{
    if (entryID == nullptr)
        return kStatusBadArgument;
    const auto target = FindBackendRef(m_entries, entry);
    if (!target)
        return kStatusBadArgument;
    *entryID = target->second;
    return kStatusSuccess;
}

// A null key, an unknown handle and a property the backend does not have all give nullptr.
std::unique_ptr<PropertyValue> ObjectTable::CreateProperty(ObjectHandle entry, const char* key)
{
    if (key == nullptr)
        return nullptr;
    auto target = FindBackendRef(m_entries, entry);
    if (!target)
        return nullptr;
    const auto& [backend, id] = *target;
    PropertyReply reply = backend->GetProperty(PropertyRequest{id, key});
    if (!reply.value)
        return nullptr;
    return std::make_unique<PropertyValue>(std::move(*reply.value));
}

// Each connection gets its own new DataQueue and no port (0) until SetNotificationPort. Its key
// lets OnQueueNotice find it by the backend's connection id.
Status ObjectTable::ServiceOpen(ObjectHandle service, std::uint32_t type, ObjectHandle* connection)
{
    if (connection == nullptr)
        return kStatusBadArgument;
    auto target = FindBackendRef(m_entries, service);
    if (!target)
        return kStatusBadArgument;
    auto& [backend, id] = *target;
    OpenServiceReply reply = backend->OpenService(OpenServiceRequest{id, type});
    if (reply.status != kStatusSuccess)
        return reply.status;
    std::lock_guard<std::mutex> lock(m_mutex);
    const ObjectHandle handle = NewHandleLocked();
    const Key key{backend.get(), reply.connection};
    m_connections.Insert(
        handle, Connection{std::move(backend), reply.connection, std::make_shared<DataQueue>(), 0},
        key);
    *connection = handle;
    return kStatusSuccess;
}

// The record goes before the backend is told, so queue notices for this connection that arrive
// meanwhile find nothing and are dropped.
Status ObjectTable::ServiceClose(ObjectHandle connection)
{
    Connection closed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::optional<Connection> found = m_connections.Take(connection);
        if (!found)
            return kStatusBadArgument;
        closed = std::move(*found);
    }
    return closed.backend->CloseConnection(CloseConnectionRequest{closed.id}).status;
}

Status ObjectTable::CallMethod(ObjectHandle connection, std::uint32_t selector,
                               const std::uint64_t* input, std::uint32_t inputCount,
                               const void* inputStructure, std::size_t inputStructureCount,
                               std::uint64_t* output, std::uint32_t* outputCount,
                               void* outputStructure, std::size_t* outputStructureCount)
{
    // A nonzero count needs its pointer; a null output count pointer stands for no room at all.
    if ((inputCount > 0 && input == nullptr) ||
        (inputStructureCount > 0 && inputStructure == nullptr) ||
        (outputCount != nullptr && *outputCount > 0 && output == nullptr) ||
        (outputStructureCount != nullptr && *outputStructureCount > 0 &&
         outputStructure == nullptr))
        return kStatusBadArgument;

    const auto target = FindBackendRef(m_connections, connection);
    if (!target)
        return kStatusNotOpen;
    const auto& [backend, id] = *target;
    CallMethodRequest request;
    request.connection = id;
    request.selector = selector;
    // With a count of 0, the range is empty even when the pointer is null.
    request.scalarInput.assign(input, input + inputCount);
    const auto* bytes = static_cast<const std::uint8_t*>(inputStructure);
    request.structureInput.assign(bytes, bytes + inputStructureCount);
    request.scalarOutputCapacity = outputCount != nullptr ? *outputCount : 0;
    request.structureOutputCapacity = outputStructureCount != nullptr ? *outputStructureCount : 0;

    CallMethodReply reply = backend->CallMethod(request);

    // Never more than the caller offered; a longer reply is cut and reported.
    bool overrun = false;
    // If the caller offers 2 scalars and the backend returns 3, then 2 are copied, *outputCount
    // becomes 2, and a successful call reports kStatusOverrun.
    const std::size_t scalars =
        std::min<std::size_t>(reply.scalarOutput.size(), request.scalarOutputCapacity);
    overrun |= scalars < reply.scalarOutput.size();
    if (scalars > 0)
        std::copy_n(reply.scalarOutput.begin(), scalars, output);
    if (outputCount != nullptr)
        *outputCount = static_cast<std::uint32_t>(scalars);
    const std::size_t structure =
        std::min<std::size_t>(reply.structureOutput.size(), request.structureOutputCapacity);
    overrun |= structure < reply.structureOutput.size();
    if (structure > 0)
        std::memcpy(outputStructure, reply.structureOutput.data(), structure);
    if (outputStructureCount != nullptr)
        *outputStructureCount = structure;
    // A failure status from the backend is reported in place of an overrun.
    if (reply.status == kStatusSuccess && overrun)
        return kStatusOverrun;
    return reply.status;
}

// Returns 0 on failure. Port handles come from the same counter as object handles, so the two
// kinds never share a value.
PortHandle ObjectTable::AllocateDataQueuePort()
{
    auto backend = DefaultOrEmpty();
    AllocatePortReply reply = backend->AllocatePort(AllocatePortRequest{PortKind::DataQueue});
    if (reply.status != kStatusSuccess)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const PortHandle handle = NewHandleLocked();
    Port& record = m_ports[handle];
    record.backend = std::move(backend);
    record.id = reply.port;
    return handle;
}

// The port must be one of this table's ports; the backend receives that port's own id, not the
// handle.
Status ObjectTable::SetNotificationPort(ObjectHandle connection, std::uint32_t type,
                                        PortHandle port, std::uintptr_t reference)
{
    const auto target = FindBackendRef(m_connections, connection);
    if (!target)
        return kStatusNotOpen;
    const auto portTarget = FindBackendRef(m_ports, port);
    if (!portTarget)
        return kStatusBadArgument;
    const auto& [backend, id] = *target;
    StatusReply reply = backend->SetNotificationPort(SetNotificationPortRequest{
        id, type, portTarget->second, static_cast<std::uint64_t>(reference)});
    if (reply.status != kStatusSuccess)
        return reply.status;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The connection is looked up again because ServiceClose may have removed it while the backend
    // was being called.
    Connection* const found = m_connections.Find(connection);
    if (found == nullptr)
        return kStatusNotOpen;
    found->port = port;
    return kStatusSuccess;
}

// The address handed back is always the connection's own queue, whatever the type. Mapping the
// same connection again leaves m_mapped unchanged.
Status ObjectTable::MapMemory(ObjectHandle connection, std::uint32_t type, DataQueue** address)
{
    if (address == nullptr)
        return kStatusBadArgument;
    const auto target = FindBackendRef(m_connections, connection);
    if (!target)
        return kStatusNotOpen;
    const auto& [backend, id] = *target;
    StatusReply reply = backend->MapMemory(MapMemoryRequest{id, type, true});
    if (reply.status != kStatusSuccess)
        return reply.status;
    std::lock_guard<std::mutex> lock(m_mutex);
    Connection* const found = m_connections.Find(connection);
    if (found == nullptr)
        return kStatusNotOpen;
    // The mapping keeps the queue alive until it is unmapped, even past ServiceClose.
    m_mapped[found->queue.get()] = found->queue;
    *address = found->queue.get();
    return kStatusSuccess;
}

// The table's reference is dropped first, and unmapped holds the queue until return, so the queue
// is freed outside the lock. If the connection has already closed, only that happens and success
// is returned.
Status ObjectTable::UnmapMemory(ObjectHandle connection, std::uint32_t type, DataQueue* address)
{
    std::shared_ptr<DataQueue> unmapped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto mapped = m_mapped.find(address);
        if (mapped == m_mapped.end())
            return kStatusBadArgument;
        unmapped = std::move(mapped->second);
        m_mapped.erase(mapped);
    }
    const auto target = FindBackendRef(m_connections, connection);
    if (!target)
        return kStatusSuccess;
    const auto& [backend, id] = *target;
    return backend->MapMemory(MapMemoryRequest{id, type, false}).status;
}

// After this, SignalPort and UnbindWrapper find no record for the port and do nothing.
Status ObjectTable::PortDestroy(PortHandle port)
{
    Port destroyed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_ports.find(port);
        if (found == m_ports.end())
            return kStatusBadArgument;
        destroyed = std::move(found->second);
        m_ports.erase(found);
    }
    destroyed.backend->DestroyPort(DestroyPortRequest{destroyed.id});
    return kStatusSuccess;
}

// A port has at most one wrapper at a time; an unknown port, a null callback or a port already
// wrapped give null. Signals counted before the port was wrapped are replayed now, one each: 2
// queue signals before wrapping give 2 callbacks.
std::unique_ptr<MachPort> ObjectTable::WrapPort(PortHandle port, MachPortCallback callback,
                                                void* info)
{
    if (callback == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_ports.find(port);
    if (found == m_ports.end() || found->second.wrapper != nullptr)
        return nullptr;
    auto wrapper = std::make_unique<MachPort>(port, callback, info);
    MachPort* const raw = wrapper.get();
    found->second.wrapper = raw;
    found->second.source = wrapper->GetSource();
    // Runs only while the wrapper's source is valid, i.e. while the wrapper lives.
    found->second.fire = [callback, raw, info] { callback(raw, nullptr, 0, info); };
    for (; found->second.unwrappedSignals > 0; --found->second.unwrappedSignals)
        wrapper->GetSource()->Signal(found->second.fire);
    return wrapper;
}

// Only the wrapper still bound can unbind, so a stale wrapper's call is ignored. Later signals go
// back to being counted in unwrappedSignals.
void ObjectTable::UnbindWrapper(PortHandle port, const MachPort* wrapper)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_ports.find(port);
    if (found == m_ports.end() || found->second.wrapper != wrapper)
        return;
    found->second.wrapper = nullptr;
    found->second.source.reset();
    found->second.fire = nullptr;
}

bool ObjectTable::IsLiveIterator(ObjectHandle handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iterators.Contains(handle);
}

// An unknown key parks the services. Once more than kMaxEarlyRegistrations keys are parked, the
// smallest key in std::map order is dropped. An armed iterator is signalled once and then disarmed
// until IteratorNext drains it. If its source is gone, the services still queue and the iterator
// stays armed. Signal runs after the lock is released.
void ObjectTable::OnServiceNotice(const KernelBackend* backend, const ServiceNotice& notice)
{
    std::shared_ptr<RunLoopSource> source;
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Key key{backend, notice.registration};
        const std::optional<ObjectHandle> found = m_iterators.HandleOf(key);
        if (!found)
        {
            auto& early = m_earlyServices[key];
            early.insert(early.end(), notice.services.begin(), notice.services.end());
            if (m_earlyServices.size() > kMaxEarlyRegistrations)
                m_earlyServices.erase(m_earlyServices.begin());
            return;
        }
        const ObjectHandle handle = *found;
        Iterator& it = *m_iterators.Find(handle);
        it.items.insert(it.items.end(), notice.services.begin(), notice.services.end());
        // A notice with no services, or one that reaches an iterator not drained since its last
        // callback, only adds to the queue.
        if (!it.armed || it.items.empty())
            return;
        source = it.source.lock();
        if (source == nullptr)
            return;
        it.armed = false;
        const MatchingCallback callback = it.callback;
        void* const refcon = it.refcon;
        work = [this, handle, callback, refcon]
        {
            // The iterator may have been released since the notice was posted.
            if (IsLiveIterator(handle))
                callback(refcon, handle);
        };
    }
    source->Signal(std::move(work));
}

// Notices for an unknown connection are dropped. The queue is appended to outside the lock, and
// the copied shared pointer keeps it alive even if the connection closes meanwhile.
void ObjectTable::OnQueueNotice(const KernelBackend* backend, const QueueNotice& notice)
{
    std::shared_ptr<DataQueue> queue;
    PortHandle port = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::optional<ObjectHandle> found =
            m_connections.HandleOf(Key{backend, notice.connection});
        if (!found)
            return;
        const Connection& connection = *m_connections.Find(*found);
        queue = connection.queue;
        port = connection.port;
    }
    queue->Append(notice.entries);
    if (notice.signal && port != 0)
        SignalPort(port);
}

// A port with no wrapper only counts the signal, for WrapPort to replay later. A wrapped port's
// fire work is signalled on its source after the lock is released.
void ObjectTable::SignalPort(PortHandle port)
{
    std::shared_ptr<RunLoopSource> source;
    std::function<void()> fire;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_ports.find(port);
        if (found == m_ports.end())
            return;
        if (found->second.wrapper == nullptr)
        {
            ++found->second.unwrappedSignals;
            return;
        }
        source = found->second.source.lock();
        fire = found->second.fire;
    }
    if (source != nullptr)
        source->Signal(std::move(fire));
}

// The counts are read under one lock, so they describe a single moment.
ObjectTable::Counts ObjectTable::GetCounts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Counts{m_entries.Size(), m_iterators.Size(), m_connections.Size(), m_ports.size(),
                  m_mapped.size()};
}
} // namespace platform
