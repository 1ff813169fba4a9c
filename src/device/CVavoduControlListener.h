#pragma once

#include "device/CVavoduControllerImp.h"

// The application's view of DAC status changes. Called on the polling thread "VAVODU Event"
// (see CVavoduDeviceControlBase for what a callback may do). No virtual destructor.
class CVavoduControlListener
{
public:
    virtual void OnStreamingStateChanged(eVavoduStreamingState) {}
    virtual void OnSampleRateChanged(unsigned long) {}
    virtual void OnSignalTypeChanged() {}
    virtual void OnUpdateDeviceList() {}
    virtual void OnDriverVersionChanged() {}

protected:
    ~CVavoduControlListener() = default;
};
