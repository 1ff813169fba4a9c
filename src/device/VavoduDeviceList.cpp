/*
 * Holds the driver's devices by shared pointer behind one mutex, in the order they were added.
 * Discovery adds devices, marks them all absent before a rescan, then takes out and closes
 * whatever stays unmarked. Lookups and snapshots hand out shared pointers, so a device survives
 * removal while anyone holds it.
 */
#include "device/VavoduDeviceList.h"

#include "device/VavoduDevice.h"

#include <algorithm>

VavoduDeviceList::~VavoduDeviceList()
{
    DeleteAll();
}

void VavoduDeviceList::AddDevice(DevicePtr device)
{
    if (device == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(mLock);
    mDevices.push_back(std::move(device));
}

void VavoduDeviceList::RemoveDevice(VavoduDevice* device)
{
    std::vector<DevicePtr> removed; // released after the lock, in case it is the last owner
    const std::lock_guard<std::mutex> lock(mLock);
    // stable_partition keeps the survivors in list order and moves every match to the tail. For
    // example, removing A from [A,B,A,C] leaves [B,C], and removed holds both A entries.
    auto first = std::stable_partition(mDevices.begin(), mDevices.end(),
                                       [device](const DevicePtr& d) { return d.get() != device; });
    removed.assign(std::make_move_iterator(first), std::make_move_iterator(mDevices.end()));
    mDevices.erase(first, mDevices.end());
}

VavoduDeviceList::DevicePtr
VavoduDeviceList::LookupDeviceByDeviceId(VavoduDeviceID const& deviceId) const
{
    const std::lock_guard<std::mutex> lock(mLock);
    for (const DevicePtr& device : mDevices)
        if (device->GetDeviceID() == deviceId)
            return device;
    return nullptr;
}

void VavoduDeviceList::MarkNotPresent()
{
    const std::lock_guard<std::mutex> lock(mLock);
    for (const DevicePtr& device : mDevices)
        device->SetPresent(false);
}

VavoduDeviceList::DevicePtr VavoduDeviceList::GetFirstNonPresent() const
{
    const std::lock_guard<std::mutex> lock(mLock);
    for (const DevicePtr& device : mDevices)
        if (!device->IsPresent())
            return device;
    return nullptr;
}

void VavoduDeviceList::DeleteAll()
{
    std::vector<DevicePtr> devices;
    {
        const std::lock_guard<std::mutex> lock(mLock);
        // The swap empties the list at once, so lookups made during the closing below find
        // nothing.
        devices.swap(mDevices);
    }
    // Closed outside the lock: closing waits for calls in flight on other threads, which
    // may be about to look something up.
    for (const DevicePtr& device : devices)
        device->Close();
}

std::size_t VavoduDeviceList::GetCount() const
{
    const std::lock_guard<std::mutex> lock(mLock);
    return mDevices.size();
}

std::vector<VavoduDeviceList::DevicePtr> VavoduDeviceList::GetDevices() const
{
    const std::lock_guard<std::mutex> lock(mLock);
    // This returns a copy, so the caller may iterate it without the lock.
    return mDevices;
}
