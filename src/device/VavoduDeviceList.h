#pragma once

#include "device/VavoduDeviceID.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class VavoduDevice;

// The devices the driver knows, in the order they were added. The list owns them by
// std::shared_ptr: discovery changes the list on the notice thread while the polling and
// command threads look devices up, and a looked-up device stays a valid object for as long
// as the caller holds the returned pointer (after removal it is closed, so its calls fail
// with kVavoduReturnNotOpen). Every operation takes the list's own lock and is safe from
// any thread; no device operation runs while that lock is held.
class VavoduDeviceList
{
public:
    using DevicePtr = std::shared_ptr<VavoduDevice>;

    VavoduDeviceList() = default;
    // Closes and releases every device (DeleteAll).
    ~VavoduDeviceList();

    // Appends at the end (null is ignored).
    void AddDevice(DevicePtr device);
    // Takes every entry equal to the pointer out of the list; does not close the device.
    void RemoveDevice(VavoduDevice* device);
    // The first device in list order whose id equals the given one, or null.
    DevicePtr LookupDeviceByDeviceId(VavoduDeviceID const& deviceId) const;
    // Clears the present mark of every device.
    void MarkNotPresent();
    // The first device in list order whose present mark is clear, or null.
    DevicePtr GetFirstNonPresent() const;
    // Empties the list, then closes every device that was in it and drops the list's
    // references (a device still held elsewhere lives on, closed).
    void DeleteAll();

    std::size_t GetCount() const;
    // A snapshot of the devices in list order.
    std::vector<DevicePtr> GetDevices() const;

private:
    mutable std::mutex mLock;
    std::vector<DevicePtr> mDevices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VavoduDeviceList)
};
