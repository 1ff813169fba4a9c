#pragma once

// Receiver of a device's queue notifications (set with VavoduDevice::SetCallbackInterface).
// Called on the thread of the driver's device run loop.
class VavoduDeviceCallbackInterface
{
public:
    // MIDI bytes from the device and their count; valid only during the call.
    virtual void OnMidiReceived(unsigned char* data, unsigned int length)
    {
        (void)data, (void)length;
    }
    virtual void OnMixerConfigurationChanged() {}
    virtual void OnMixerOutputVolumeChanged() {}
    virtual void OnMixerConnectionsChanged() {}

protected:
    ~VavoduDeviceCallbackInterface() = default;
};
