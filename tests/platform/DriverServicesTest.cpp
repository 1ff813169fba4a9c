/*
 * Tests a driver-services layer that looks up simulated DAC services through a process-wide object
 * table. It delivers matching and data-queue notifications through a manually pumped run loop and
 * forwards connection calls to the backend that was default when each object was made. Each test
 * installs a SimKernel as default backend for its scope, creates ports or connections, and must
 * release every handle, because TearDown checks that the table is empty. MatchingProbe and
 * QueueProbe are callback targets that record their calls and drain their iterator or queue, as a
 * driver would.
 */
#include "platform/DriverServices.h"
#include "platform/ManualRunLoop.h"
#include "platform/ObjectTable.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace platform;

namespace
{
constexpr const char* kSimServiceClass = sim::SimKernel::kServiceClass;

// Records the callbacks of a matching notification and drains (re-arms) its iterator the
// way a driver does, keeping the handles it got.
struct MatchingProbe
{
    // The thread of each callback, to show that callbacks run on the thread that pumps the loop.
    std::vector<std::thread::id> threads;
    // Handles taken from the iterator; each holds a reference that ReleaseAll gives back.
    std::vector<ObjectHandle> services;

    // refcon is the probe pointer that was passed at registration.
    static void Callback(void* refcon, unsigned int iterator)
    {
        auto* probe = static_cast<MatchingProbe*>(refcon);
        probe->threads.push_back(std::this_thread::get_id());
        // Draining inside the callback is what arms the notification for the next event.
        probe->Drain(iterator);
    }
    void Drain(ObjectHandle iterator)
    {
        // IteratorNext returns 0 once the iterator is exhausted, which ends the loop.
        while (ObjectHandle service = IteratorNext(iterator))
            services.push_back(service);
    }
    void ReleaseAll()
    {
        for (ObjectHandle service : services)
            ObjectRelease(service);
        services.clear();
    }
};

class DriverServicesTest : public ::testing::Test
{
protected:
    // Runs after every test, so a handle leaked by a test fails that same test rather than a later
    // one.
    void TearDown() override
    {
        // Nothing a test made may stay in the process-wide table.
        const auto counts = ObjectTable::Instance().GetCounts();
        EXPECT_EQ(counts.entries, 0u);
        EXPECT_EQ(counts.iterators, 0u);
        EXPECT_EQ(counts.connections, 0u);
        EXPECT_EQ(counts.ports, 0u);
        EXPECT_EQ(counts.mappedQueues, 0u);
    }

    // The first service of the class, with one reference.
    ObjectHandle FirstService()
    {
        // Returns 0 if no service of the class exists. Releasing the remaining services and the
        // iterator leaves only the returned handle referenced.
        ObjectHandle iterator = 0;
        EXPECT_EQ(GetMatchingServices(ServiceMatching(kSimServiceClass), &iterator),
                  kStatusSuccess);
        const ObjectHandle service = IteratorNext(iterator);
        for (ObjectHandle more; (more = IteratorNext(iterator)) != 0;)
            ObjectRelease(more);
        ObjectRelease(iterator);
        return service;
    }

    // A fresh simulated kernel for each test; tests install it as the default backend only within
    // their own scope.
    std::shared_ptr<sim::SimKernel> m_kernel = std::make_shared<sim::SimKernel>();
    // No callback runs until the test pumps this loop with RunUntil or RunPending.
    ManualRunLoop m_loop;
};
} // namespace

TEST_F(DriverServicesTest, WithoutBackendMatchingFindsNothingAndRegistrationWorks)
{
    // With nullptr installed there is no default backend, yet matching succeeds with an empty
    // iterator instead of failing.
    ScopedDefaultBackend none(nullptr);
    EXPECT_EQ(GetDefaultBackend(), nullptr);
    ObjectHandle iterator = 0;
    ASSERT_EQ(GetMatchingServices(ServiceMatching(kSimServiceClass), &iterator), kStatusSuccess);
    EXPECT_EQ(IteratorNext(iterator), 0u);
    EXPECT_EQ(ObjectRelease(iterator), kStatusSuccess);

    auto port = NotificationPortCreate();
    ASSERT_NE(port, nullptr);
    MatchingProbe probe;
    ASSERT_EQ(AddMatchingNotification(port.get(), kPublishNotification,
                                      ServiceMatching(kSimServiceClass), &MatchingProbe::Callback,
                                      &probe, &iterator),
              kStatusSuccess);
    probe.Drain(iterator);
    EXPECT_TRUE(probe.services.empty());
    ObjectRelease(iterator);
    // An empty class name gives no matching dictionary, and a null dictionary is refused with
    // kStatusBadArgument.
    EXPECT_EQ(ServiceMatching(""), nullptr);
    EXPECT_EQ(GetMatchingServices(nullptr, &iterator), kStatusBadArgument);
}

TEST_F(DriverServicesTest, PublishAndTerminateArriveOnlyThroughTheRunLoopOnceArmed)
{
    ScopedDefaultBackend installed(m_kernel);
    // present is plugged before any notification exists, so only the first drain can report it.
    const sim::DacId present = m_kernel->PlugNew();

    auto port = NotificationPortCreate();
    ASSERT_NE(port, nullptr);
    auto source = NotificationPortGetRunLoopSource(port.get());
    // Callbacks for the port are queued on this loop until it is pumped on the test thread.
    ASSERT_TRUE(m_loop.AddSource(source, RunLoopMode::Default));

    MatchingProbe published;
    MatchingProbe terminated;
    ObjectHandle publishIterator = 0;
    ObjectHandle terminateIterator = 0;
    ASSERT_EQ(AddMatchingNotification(port.get(), kPublishNotification,
                                      ServiceMatching(kSimServiceClass), &MatchingProbe::Callback,
                                      &published, &publishIterator),
              kStatusSuccess);
    ASSERT_EQ(AddMatchingNotification(port.get(), kTerminateNotification,
                                      ServiceMatching(kSimServiceClass), &MatchingProbe::Callback,
                                      &terminated, &terminateIterator),
              kStatusSuccess);
    // The first drain yields what is present and arms the notification.
    published.Drain(publishIterator);
    terminated.Drain(terminateIterator);
    // Only present is found, and the terminate iterator yields nothing yet.
    EXPECT_EQ(published.services.size(), 1u);
    published.ReleaseAll();

    // A DAC plugged on another thread: nothing runs until the loop is pumped.
    sim::DacId later = 0;
    // Plugging on another thread and joining it shows that the callback is deferred and not run on
    // the plugging thread.
    std::thread([&] { later = m_kernel->PlugNew(); }).join();
    EXPECT_TRUE(published.threads.empty());
    ASSERT_TRUE(m_loop.RunUntil([&] { return published.threads.size() == 1; }));
    // The callback ran on the test thread, the one pumping the loop.
    EXPECT_EQ(published.threads[0], std::this_thread::get_id());
    ASSERT_EQ(published.services.size(), 1u);
    published.ReleaseAll();

    std::thread([&] { m_kernel->Unplug(present); }).join();
    EXPECT_TRUE(terminated.threads.empty());
    ASSERT_TRUE(m_loop.RunUntil([&] { return terminated.threads.size() == 1; }));
    EXPECT_EQ(terminated.services.size(), 1u);
    terminated.ReleaseAll();

    // The callback drained its iterator, which armed it again.
    m_kernel->Unplug(later);
    // Even an unplug made on the test thread itself needs the loop pumped before the callback
    // arrives.
    m_loop.RunPending();
    ASSERT_EQ(terminated.threads.size(), 2u);
    terminated.ReleaseAll();

    // Tear-down order: the source is removed, the iterators are released, then the port is
    // destroyed, which also sets the caller's pointer to null.
    m_loop.RemoveSource(source, RunLoopMode::Default);
    ObjectRelease(publishIterator);
    ObjectRelease(terminateIterator);
    NotificationPortDestroy(port);
    EXPECT_EQ(port, nullptr);
}

TEST_F(DriverServicesTest, NoticeWaitsInAnUndrainedIteratorWithoutCallback)
{
    ScopedDefaultBackend installed(m_kernel);
    auto port = NotificationPortCreate();
    m_loop.AddSource(NotificationPortGetRunLoopSource(port.get()), RunLoopMode::Default);
    MatchingProbe probe;
    ObjectHandle iterator = 0;
    ASSERT_EQ(AddMatchingNotification(port.get(), kPublishNotification,
                                      ServiceMatching(kSimServiceClass), &MatchingProbe::Callback,
                                      &probe, &iterator),
              kStatusSuccess);
    m_kernel->PlugNew(); // not armed yet: no callback, the service waits
    m_loop.RunPending();
    EXPECT_TRUE(probe.threads.empty());
    // The first drain still yields the service that was plugged while the notification was
    // unarmed.
    probe.Drain(iterator);
    EXPECT_EQ(probe.services.size(), 1u);
    probe.ReleaseAll();
    ObjectRelease(iterator);
}

TEST_F(DriverServicesTest, CallbackNeverRunsAfterItsSourceWasDetachedOrItsPortDestroyed)
{
    ScopedDefaultBackend installed(m_kernel);
    // One pass detaches the source and the other destroys the port, each after the callback has
    // already been posted.
    for (const bool destroyPort : {false, true})
    {
        auto port = NotificationPortCreate();
        auto source = NotificationPortGetRunLoopSource(port.get());
        m_loop.AddSource(source, RunLoopMode::Default);
        MatchingProbe probe;
        ObjectHandle iterator = 0;
        AddMatchingNotification(port.get(), kPublishNotification, ServiceMatching(kSimServiceClass),
                                &MatchingProbe::Callback, &probe, &iterator);
        probe.Drain(iterator);
        probe.ReleaseAll();
        m_kernel->PlugNew();
        // Exactly one callback is posted, because the drain above armed the notification.
        ASSERT_EQ(m_loop.PendingCount(), 1u); // posted, not yet run
        if (destroyPort)
            port.reset();
        else
            m_loop.RemoveSource(source, RunLoopMode::Default);
        m_loop.RunPending();
        EXPECT_TRUE(probe.threads.empty());
        // The service is still waiting in the iterator and is drained here so TearDown finds no
        // handle left.
        probe.Drain(iterator);
        probe.ReleaseAll();
        ObjectRelease(iterator);
    }
}

TEST_F(DriverServicesTest, RegistryParentsPropertiesAndHandleReferences)
{
    ScopedDefaultBackend installed(m_kernel);
    sim::DacConfig config;
    config.serial = "0123456789012345678901234567890"; // 31 characters: fits 32 bytes
    m_kernel->PlugNew(config);

    const ObjectHandle service = FirstService();
    ASSERT_NE(service, 0u);
    // Walks three parents up the service plane from the service, and the third of them has no
    // parent.
    ObjectHandle chain[3] = {};
    ObjectHandle child = service;
    for (auto& parent : chain)
    {
        ASSERT_EQ(RegistryEntryGetParentEntry(child, kServicePlane, &parent), kStatusSuccess);
        child = parent;
    }
    ObjectHandle above = 0;
    EXPECT_NE(RegistryEntryGetParentEntry(chain[2], kServicePlane, &above), kStatusSuccess);

    // The properties live on the top entry chain[2]; the service entry itself has none, as the
    // last check shows.
    auto serial = RegistryEntryCreateProperty(chain[2], "USB Serial Number");
    ASSERT_NE(serial, nullptr);
    char buffer[32];
    // A 31-character serial plus its terminator fills the 32-byte buffer exactly.
    EXPECT_TRUE(serial->GetCString(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, config.serial.c_str());
    auto vendor = RegistryEntryCreateProperty(chain[2], "idVendor");
    ASSERT_NE(vendor, nullptr);
    std::uint16_t vendorId = 0;
    EXPECT_TRUE(vendor->GetNumber16(&vendorId));
    EXPECT_EQ(vendorId, config.vendorId);
    EXPECT_EQ(RegistryEntryCreateProperty(chain[2], "No Such Property"), nullptr);
    EXPECT_EQ(RegistryEntryCreateProperty(service, "USB Serial Number"), nullptr);

    // A second look-up of the same entry shares its handle and adds a reference.
    const ObjectHandle again = FirstService();
    EXPECT_EQ(again, service);
    EXPECT_EQ(ObjectRelease(again), kStatusSuccess);
    EXPECT_EQ(ObjectRelease(service), kStatusSuccess);
    // Two look-ups gave two references, so a third release finds none left and fails.
    EXPECT_EQ(ObjectRelease(service), kStatusBadArgument);
    // Each parent handle holds its own reference from RegistryEntryGetParentEntry.
    for (ObjectHandle parent : chain)
        EXPECT_EQ(ObjectRelease(parent), kStatusSuccess);
}

TEST_F(DriverServicesTest, PropertyConversions)
{
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    // 32 characters need 33 bytes with the terminator, so the copy into 32 bytes fails.
    EXPECT_FALSE(PropertyValue::MakeString(std::string(32, 'A')).GetCString(buffer, 32));
    EXPECT_EQ(buffer[0], 'x'); // untouched on failure
    // A short string that contains bytes above 0x7F is still refused.
    EXPECT_FALSE(PropertyValue::MakeString("caf\xc3\xa9").GetCString(buffer, 32));
    // A number property has no string form.
    EXPECT_FALSE(PropertyValue::MakeNumber(5).GetCString(buffer, 32));
    std::uint16_t value = 0;
    EXPECT_TRUE(PropertyValue::MakeNumber(0xBEEF).GetNumber16(&value));
    EXPECT_EQ(value, 0xBEEF);
    // 0x12345 does not fit in 16 bits: the call fails but still writes the low 16 bits, 0x2345.
    EXPECT_FALSE(PropertyValue::MakeNumber(0x12345).GetNumber16(&value));
    EXPECT_EQ(value, 0x2345);
    EXPECT_FALSE(PropertyValue::MakeString("1").GetNumber16(&value));
}

TEST_F(DriverServicesTest, ConnectionCallsCopyNoMoreThanTheCapacity)
{
    ScopedDefaultBackend installed(m_kernel);
    const sim::DacId dac = m_kernel->PlugNew();
    const ObjectHandle service = FirstService();
    ObjectHandle connection = 0;
    // Only connection type 0 opens; type 1 is refused.
    EXPECT_EQ(ServiceOpen(service, 1, &connection), kStatusBadArgument);
    ASSERT_EQ(ServiceOpen(service, 0, &connection), kStatusSuccess);
    ObjectRelease(service);

    // Four guard bytes past the 16-byte capacity, prefilled with 0xCC so that any write beyond the
    // capacity shows.
    std::uint8_t status[16 + 4];
    std::memset(status, 0xCC, sizeof status);
    std::size_t length = 16;
    ASSERT_EQ(
        ConnectCallMethod(connection, 6, nullptr, 0, nullptr, 0, nullptr, nullptr, status, &length),
        kStatusSuccess);
    EXPECT_EQ(length, 16u);
    std::uint32_t rate = 0;
    // Bytes 4 to 7 of method 6's reply hold the rate, read in host byte order.
    std::memcpy(&rate, status + 4, 4);
    EXPECT_EQ(rate, 44100u);

    std::uint64_t scalar = 0;
    // scalarCount is in and out: the capacity going in, the number returned coming out.
    std::uint32_t scalarCount = 1;
    ASSERT_EQ(ConnectCallScalarMethod(connection, 8, nullptr, 0, &scalar, &scalarCount),
              kStatusSuccess);
    EXPECT_EQ(scalarCount, 1u);

    // A driver that returns more than offered: cut to the capacity, reported as overrun.
    m_kernel->ScriptOversizedReply(dac, 6, 600);
    std::memset(status, 0xCC, sizeof status);
    length = 16;
    EXPECT_EQ(
        ConnectCallMethod(connection, 6, nullptr, 0, nullptr, 0, nullptr, nullptr, status, &length),
        kStatusOverrun);
    // length stays 16 and the guard byte keeps 0xCC, although the scripted reply is 600 bytes.
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(status[16], 0xCC);

    EXPECT_EQ(ServiceClose(connection), kStatusSuccess);
    // A second close of the same handle is refused, and calls on the handle then report
    // kStatusNotOpen.
    EXPECT_EQ(ServiceClose(connection), kStatusBadArgument);
    EXPECT_EQ(ConnectCallScalarMethod(connection, 1, nullptr, 0, nullptr, nullptr), kStatusNotOpen);
}

namespace
{
// Counts callbacks and empties the queue on each one, so one signal that covers several entries
// yields a single callback.
struct QueueProbe
{
    DataQueue* queue = nullptr;
    std::vector<std::vector<std::uint8_t>> received;
    int callbacks = 0;

    static void Callback(MachPort*, void*, long, void* info)
    {
        auto* probe = static_cast<QueueProbe*>(info);
        ++probe->callbacks;
        while (DataQueueDataAvailable(probe->queue))
        {
            // Entries up to 516 bytes fit. A larger entry makes Dequeue fail, which ends this
            // drain and leaves the entry queued.
            std::uint8_t buffer[516];
            std::uint32_t size = sizeof buffer;
            if (DataQueueDequeue(probe->queue, buffer, &size) != kStatusSuccess)
                break;
            probe->received.emplace_back(buffer, buffer + size);
        }
    }
};
} // namespace

TEST_F(DriverServicesTest, DataQueueEntriesArriveThroughTheWrappedPortOnTheRunLoop)
{
    ScopedDefaultBackend installed(m_kernel);
    const sim::DacId dac = m_kernel->PlugNew();
    const ObjectHandle service = FirstService();
    ObjectHandle connection = 0;
    ASSERT_EQ(ServiceOpen(service, 0, &connection), kStatusSuccess);
    ObjectRelease(service);

    const PortHandle port = DataQueueAllocateNotificationPort();
    ASSERT_NE(port, 0u);
    // The port is bound to the connection before the queue is mapped and before any wrapper
    // exists.
    ASSERT_EQ(ConnectSetNotificationPort(connection, 0, port, 0), kStatusSuccess);
    QueueProbe probe;
    ASSERT_EQ(ConnectMapMemory(connection, 0, &probe.queue), kStatusSuccess);
    // A signal before the port is wrapped is not lost.
    m_kernel->PushQueueEntries(dac, {sim::SimKernel::QueueEntry(300)});
    auto wrapper = MachPortCreateWithPort(port, &QueueProbe::Callback, &probe);
    ASSERT_NE(wrapper, nullptr);
    // A port can be wrapped only once, so a second wrapper is refused.
    EXPECT_EQ(MachPortCreateWithPort(port, &QueueProbe::Callback, &probe), nullptr);
    EXPECT_EQ(MachPortGetPort(wrapper.get()), port);
    auto source = MachPortCreateRunLoopSource(wrapper.get());
    m_loop.AddSource(source, RunLoopMode::Common);
    // Delivery continues after the local reference is dropped, because the loop still holds the
    // source.
    source.reset();
    ASSERT_TRUE(m_loop.RunUntil([&] { return probe.callbacks == 1; }));
    ASSERT_EQ(probe.received.size(), 1u);

    // Three entries and one signal from another thread: one callback, in order.
    std::thread(
        [&]
        {
            m_kernel->PushQueueEntries(dac, {sim::SimKernel::QueueEntry(301),
                                             sim::SimKernel::MidiEntry({1, 2, 3}),
                                             sim::SimKernel::QueueEntry(302)});
        })
        .join();
    // Still one: the push only posted the callback, and nothing runs until the loop is pumped.
    EXPECT_EQ(probe.callbacks, 1);
    ASSERT_TRUE(m_loop.RunUntil([&] { return probe.callbacks == 2; }));
    ASSERT_EQ(probe.received.size(), 4u);
    // Entries arrive in push order: 300, then 301, the MIDI entry, and 302.
    EXPECT_EQ(probe.received[2], sim::SimKernel::MidiEntry({1, 2, 3}));

    // Invalidated before the posted callback runs: it never runs.
    m_kernel->PushQueueEntries(dac, {sim::SimKernel::QueueEntry(300)});
    MachPortInvalidate(wrapper.get());
    m_loop.RunPending();
    EXPECT_EQ(probe.callbacks, 2);
    // The entry pushed before invalidation stays queued, because no callback drained it.
    EXPECT_TRUE(DataQueueDataAvailable(probe.queue));

    EXPECT_EQ(ConnectUnmapMemory(connection, 0, probe.queue), kStatusSuccess);
    EXPECT_EQ(PortDestroy(port), kStatusSuccess);
    wrapper.reset();
    EXPECT_EQ(ServiceClose(connection), kStatusSuccess);
}

TEST_F(DriverServicesTest, DequeueKeepsAnEntryThatDoesNotFit)
{
    DataQueue queue;
    // A 517-byte entry followed by a 2-byte one.
    queue.Append({std::vector<std::uint8_t>(517, 7), {1, 2}});
    std::uint8_t buffer[516];
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(DataQueueDequeue(&queue, buffer, &size), kStatusNoSpace);
    // On kStatusNoSpace, size reports the 517 bytes needed and the entry stays at the head of the
    // queue.
    EXPECT_EQ(size, 517u);
    EXPECT_EQ(queue.Size(), 2u);
    size = 517;
    std::vector<std::uint8_t> big(517);
    EXPECT_EQ(DataQueueDequeue(&queue, big.data(), &size), kStatusSuccess);
    size = sizeof buffer;
    EXPECT_EQ(DataQueueDequeue(&queue, buffer, &size), kStatusSuccess);
    EXPECT_EQ(size, 2u);
    // Dequeue on an empty queue reports kStatusUnderrun.
    EXPECT_EQ(DataQueueDequeue(&queue, buffer, &size), kStatusUnderrun);
    EXPECT_FALSE(DataQueueDataAvailable(&queue));
}

TEST_F(DriverServicesTest, UnpluggedDeviceFailsCallsButClosesCleanly)
{
    ScopedDefaultBackend installed(m_kernel);
    const sim::DacId dac = m_kernel->PlugNew();
    const ObjectHandle service = FirstService();
    ObjectHandle connection = 0;
    ASSERT_EQ(ServiceOpen(service, 0, &connection), kStatusSuccess);
    // Unplugged while the connection is open: later calls on it, parent walks from the service and
    // new opens all report kStatusNoDevice.
    m_kernel->Unplug(dac);
    EXPECT_EQ(ConnectCallScalarMethod(connection, 1, nullptr, 0, nullptr, nullptr),
              kStatusNoDevice);
    ObjectHandle parent = 0;
    EXPECT_EQ(RegistryEntryGetParentEntry(service, kServicePlane, &parent), kStatusNoDevice);
    ObjectHandle second = 0;
    EXPECT_EQ(ServiceOpen(service, 0, &second), kStatusNoDevice);
    // Closing and releasing still succeed, so nothing stays in the object table.
    EXPECT_EQ(ServiceClose(connection), kStatusSuccess);
    ObjectRelease(service);
    m_loop.RunPending();
}

TEST_F(DriverServicesTest, ObjectsKeepTheBackendTheyWereMadeWith)
{
    auto other = std::make_shared<sim::SimKernel>();
    ObjectHandle connection = 0;
    {
        ScopedDefaultBackend installed(m_kernel);
        m_kernel->PlugNew();
        const ObjectHandle service = FirstService();
        ASSERT_EQ(ServiceOpen(service, 0, &connection), kStatusSuccess);
        ObjectRelease(service);
    }
    // The connection was made under m_kernel; with other now the default, its calls still reach
    // m_kernel, as the two call logs show.
    ScopedDefaultBackend replaced(other);
    std::uint64_t type = 8;
    // Calls method 0 with one scalar input whose value is 8.
    EXPECT_EQ(ConnectCallScalarMethod(connection, 0, &type, 1, nullptr, nullptr), kStatusSuccess);
    EXPECT_EQ(m_kernel->GetCallLog().size(), 1u);
    EXPECT_TRUE(other->GetCallLog().empty());
    ServiceClose(connection);
}
