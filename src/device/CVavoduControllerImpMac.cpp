#include "device/CVavoduControllerImpMac.h"

CVavoduControllerImpMac::CVavoduControllerImpMac() : juce::Thread("VAVODU Event")
{
}

CVavoduControllerImpMac::~CVavoduControllerImpMac() = default;

void CVavoduControllerImpMac::AddListener(CVavoduMessageListener* pListener)
{
    m_vListeners.Add(pListener);
}

void CVavoduControllerImpMac::RemoveListener(CVavoduMessageListener* pListener)
{
    m_vListeners.Remove(pListener);
}

void CVavoduControllerImpMac::NotifyDeviceStatusChanged()
{
    // Without the message thread: the listener (the control facade) makes driver calls in
    // its notice and holds the message thread itself only to hand their results over.
    m_vListeners.CallEachWithoutMessageThread([](CVavoduMessageListener& listener)
                                              { listener.OnDeviceStatusChanged(); });
}
