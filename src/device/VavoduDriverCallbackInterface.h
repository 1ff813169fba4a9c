#pragma once

#include "device/VavoduDeviceID.h"

// The one listener of VavoduDriver: told about each DAC that comes and goes. Called on the
// thread that runs the driver's notification run loop (and, for the first scan, the thread
// that calls VavoduDriver::Open).
class VavoduDriverCallbackInterface
{
public:
    // A new device has been opened and appended to the list.
    virtual void AddDevice(VavoduDeviceID const& deviceId) { (void)deviceId; }
    // A device has been taken out of the list and is about to be closed and released; the
    // reference is valid only during the call.
    virtual void RemoveDevice(VavoduDeviceID const& deviceId) { (void)deviceId; }

protected:
    ~VavoduDriverCallbackInterface() = default;
};
