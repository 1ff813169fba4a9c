#pragma once

#include "device/CVavoduControllerImp.h"
#include "device/CVavoduListenerList.h"
#include "device/CVavoduMessageListener.h"
#include "device/VavoduDeviceID.h"

#include <juce_core/juce_core.h>

#include <vector>

// The controller's thread ("VAVODU Event") and its message listeners, and the interface that
// the control facade programs against.
//
// Listeners are called on the polling thread without the message thread held; adding and
// removing is safe from any thread, and a listener is never called once RemoveListener has
// returned (it waits for a running call, so a listener whose call may wait for the message
// thread asks this thread to exit before it removes itself on the message thread). See
// CVavoduListenerList for the guard.
class CVavoduControllerImpMac : public juce::Thread, public CVavoduControllerImp
{
public:
    CVavoduControllerImpMac();
    ~CVavoduControllerImpMac() override;

    virtual void GetDriverInformation(DriverInformation* pInformation) = 0;
    virtual eVavoduStreamingState GetStreamingState() = 0;
    virtual void GetCustomDriverVersion(unsigned char& major, unsigned char& minor,
                                        unsigned char& revision) = 0;
    virtual void GetAvailableSampleRates(std::vector<unsigned long>* pRates) = 0;
    virtual unsigned long GetCurrentSampleRate() = 0;
    virtual void SetSampleRate(unsigned long ulSampleRate) = 0;
    virtual void SetBufferSize(eStreamingBufferSize eSize) = 0;
    virtual eStreamingBufferSize GetCurrentBufferSize() = 0;
    virtual int GetNumInputChannels() = 0;
    virtual int GetNumOutputChannels() = 0;
    virtual void GetInputChannelInformation(ChannelInformation* pInformation,
                                            unsigned long ulIndex) = 0;
    virtual void GetOutputChannelInformation(ChannelInformation* pInformation,
                                             unsigned long ulIndex) = 0;
    virtual VavoduDeviceID GetCurrentVavoduDeviceID() = 0;
    virtual bool ExecuteCommand(void* pRequest, void* pReply, int iRequestLength,
                                int* piReplyLength) = 0;

    // Appends without a check for duplicates.
    void AddListener(CVavoduMessageListener* pListener);
    // Removes every entry equal to the pointer and waits for its running calls on other
    // threads to end (never blocks on the message thread).
    void RemoveListener(CVavoduMessageListener* pListener);

protected:
    // Calls OnDeviceStatusChanged on every listener in list order.
    void NotifyDeviceStatusChanged();

    CVavoduListenerList<CVavoduMessageListener> m_vListeners;
};
