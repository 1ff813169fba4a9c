#pragma once

#include "device/VavoduMessage.h"

// Receives the controller's notices. The controller calls only OnDeviceStatusChanged, on its
// polling thread. No virtual destructor: listeners are never deleted through this type.
class CVavoduMessageListener
{
public:
    virtual void OnMessageReceived(VavoduMessage const&) {}
    virtual void OnDeviceStatusChanged() {}

protected:
    ~CVavoduMessageListener() = default;
};
