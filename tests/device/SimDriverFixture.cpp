/*
 * Drives a VavoduDriver against the simulated kernel and records every add and remove callback.
 * Each record also notes whether the device was in the list and which thread made the call.
 * TearDown closes the driver, runs the notices that are left, and then checks that no kernel
 * object is still held.
 */
#include "SimDriverFixture.h"

#include "platform/DriverServices.h"
#include "platform/ObjectTable.h"

void RecordingDriverCallback::Record(bool added, VavoduDeviceID const& deviceId)
{
    DriverEvent event;
    event.added = added;
    event.id = deviceId;
    // Sampled inside the callback, so tests can see whether a device is still listed during its
    // add or remove.
    event.inList = m_driver.mDeviceList.LookupDeviceByDeviceId(deviceId) != nullptr;
    event.thread = std::this_thread::get_id();
    events.push_back(event);
    // onRemove runs before RemoveDevice returns, while the driver is still inside its removal.
    if (!added && onRemove)
        onRemove(deviceId);
}

SimDriverFixture::SimDriverFixture()
{
    // Set in the constructor, before any Open, so the first add is recorded too.
    m_driver.SetCallbackInterface(&m_events);
}

void SimDriverFixture::TearDown()
{
    m_driver.Close();
    // Notices posted during Close run before the leak counts are read.
    m_loop.RunPending();
    // Closing the driver gives back every handle, connection, port and mapping it took.
    const auto counts = platform::ObjectTable::Instance().GetCounts();
    EXPECT_EQ(counts.entries, 0u);
    EXPECT_EQ(counts.iterators, 0u);
    EXPECT_EQ(counts.connections, 0u);
    EXPECT_EQ(counts.ports, 0u);
    EXPECT_EQ(counts.mappedQueues, 0u);
}

int SimDriverFixture::OpenDriver()
{
    return m_driver.Open(&m_loop, &m_loop, 8);
}

void SimDriverFixture::Pump()
{
    // Each pass may post new notices, so the loop stops only when a pass runs none.
    while (m_loop.RunPending() != 0)
    {
    }
}

std::vector<std::uint32_t> SimDriverFixture::Selectors() const
{
    std::vector<std::uint32_t> selectors;
    for (const sim::CallRecord& record : m_kernel->GetCallLog())
        selectors.push_back(record.selector);
    return selectors;
}

VavoduDeviceList::DevicePtr SimDriverFixture::Lookup(const sim::DacConfig& config) const
{
    return m_driver.mDeviceList.LookupDeviceByDeviceId(IdOf(config));
}

platform::ObjectHandle SimDriverFixture::FirstService()
{
    platform::ObjectHandle iterator = 0;
    EXPECT_EQ(platform::GetMatchingServices(
                  platform::ServiceMatching(sim::SimKernel::kServiceClass), &iterator),
              0);
    const platform::ObjectHandle service = platform::IteratorNext(iterator);
    // Every match after the first is released, so no reference is left over for the TearDown
    // counts.
    for (platform::ObjectHandle more; (more = platform::IteratorNext(iterator)) != 0;)
        platform::ObjectRelease(more);
    platform::ObjectRelease(iterator);
    return service;
}
