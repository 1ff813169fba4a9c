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
    m_vListeners.CallEach(this, [](CVavoduMessageListener& listener)
                          { listener.OnDeviceStatusChanged(); });
}
