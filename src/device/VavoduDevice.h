#pragma once

#include "device/VavoduDeviceID.h"
#include "device/VavoduDriverTypes.h"
#include "platform/DriverTypes.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace platform
{
class DataQueue;
class MachPort;
} // namespace platform

class VavoduDriver;
class VavoduDeviceCallbackInterface;

// One DAC found by discovery: its identity, the user-client connection to the driver service
// for it, the driver's notification queue, and every call of the driver's method table.
//
// Lifetime and threads. VavoduDriver creates devices, opens them and holds them by
// std::shared_ptr in its VavoduDeviceList; lookups hand out a shared_ptr, so a device that
// another thread found stays a valid object for as long as that thread holds it. When
// discovery removes a device it closes it (on the notice thread) and drops its reference;
// from then on every call on it fails with kVavoduReturnNotOpen and touches no connection.
// A reader/writer lock guards the connection: driver calls share it and may run on several
// threads at once (each is one synchronous call), while Open and Close take it exclusively,
// so Close waits for calls in flight and no call ever sees a half-closed connection.
// Open and Close run on the notice thread; MachPortCallBack and the Indicate operations run
// on the driver's device run loop.
class VavoduDevice
{
public:
    using String = std::optional<std::string>;

    // Takes over both names (either may be absent). Nothing is opened.
    VavoduDevice(VavoduDriver& driver, VavoduDeviceID const& deviceId, String vendorName,
                 String productName);
    // Closes the connection.
    ~VavoduDevice();

    // Opens the user client on the service, wires up the notification queue on the
    // driver's device run loop and performs the handshake with the client type. Any failure
    // after the user client was opened ends with Close. 0 or a status code.
    virtual int Open(unsigned int service, unsigned int clientType);
    // Ends the connection: the client-close call, then the queue, port and user client. The
    // status of closing the user client, or 0 when there was none. May run any number of
    // times.
    virtual int Close();
    virtual void IndicateMidiRecvMesg(unsigned char* data, unsigned int length);
    virtual void IndicateMixerConfigurationChangedMesg();
    virtual void IndicateMixerOutputVolumeChangedMesg();
    virtual void IndicateMixerConnectionsChangedMesg();

    // ---- the method table. Each returns kVavoduReturnNotOpen without a connection and
    // kVavoduReturnBadArgument when an argument check fails; neither makes a call. A thread
    // that has been asked to exit (juce::Thread) gets kVavoduReturnAborted without a call, so
    // that a stopping thread never starts another driver call that could hold up its stop.
    // While one lives on a thread, that thread's calls are made even after it was asked to
    // exit: a firmware write that has begun runs to its end whatever else is stopping.
    class ScopedCallsIgnoreExitSignal
    {
    public:
        ScopedCallsIgnoreExitSignal();
        ~ScopedCallsIgnoreExitSignal();
        ScopedCallsIgnoreExitSignal(const ScopedCallsIgnoreExitSignal&) = delete;
        ScopedCallsIgnoreExitSignal& operator=(const ScopedCallsIgnoreExitSignal&) = delete;
    };

    int ClientOpen(unsigned int clientType);                    // 0
    int ClientClose();                                          // 1
    int GetDriverInfo(tagGenericDriverInfo& info);              // 2
    int GetMidiSetupInfo(tagVAVODU_MidiSetupInformation& info); // 3
    int SendMidiMsg(tagVAVODU_MidiMsg& message);                // 4
    // kVavoduReturnStatisticsSize whenever the reply is not 1518 bytes.
    int QueryStatistics(tagVavoduStatsDevice& statistics, bool flag); // 5
    int GetStatusInfo(tagVAVODU_StatusInfo& status);                  // 6
    int GetDeviceProperties(tagVAVODU_DeviceProperties& properties);  // 7
    int GetSampleOffset(unsigned int* offset);                        // 8: null -> bad argument
    int SetSampleOffset(unsigned int offset);                         // 9: 0 -> bad argument
    int GetSpdifInStatus(unsigned int index, tagVAVODU_SpdifInStatusInfo& status);   // 10
    int GetSpdifOutStatus(unsigned int index, tagVAVODU_SpdifOutStatusInfo& status); // 11
    int GetSpdifPassTrough(unsigned int first, unsigned int second,
                           tagVAVODU_SpdifPassThrough& passThrough); // 12
    int SetSpdifPassTrough(unsigned int first, unsigned int second,
                           tagVAVODU_SpdifPassThrough const& passThrough); // 13
    // count: element capacity in, elements returned out.
    int GetPinList(tagVAVODU_PinAddress* pins, unsigned int* count);                     // 14
    int GetPinLevels(tagVAVODU_PinSignalLevel* levels, unsigned int count);              // 15
    int GetMixerOutputVolumes(tagVAVODU_MixerOutputVolume* volumes, unsigned int count); // 16
    int SetMixerOutputVolumes(tagVAVODU_MixerOutputVolume* volumes, unsigned int count); // 17
    int GetMixerConnections(tagVAVODU_MixerConnection* connections, unsigned int count); // 18
    int SetMixerConnections(tagVAVODU_MixerConnection* connections, unsigned int count); // 19
    int GetMixerBypassVolume(unsigned int* volume); // 20: null -> bad argument
    int SetMixerBypassVolume(unsigned int volume);  // 21: above 1 -> bad argument
    int SetSignalStatus(tagVAVODU_SignalStatus signalStatus, unsigned int sampleRate); // 28
    // 30: who holds the DAC's update messages (protocol::kUpdateGrant*); read-only.
    int QueryUpdateGrant(unsigned int* grant);
    // Sends requestLength bytes and receives the reply. replyLength: capacity in, returned
    // length out; null offers a capacity of 0.
    int CustomCommand(void* request, void* reply, unsigned int requestLength,
                      unsigned int* replyLength); // 29

    // ---- notification queue
    // The port's entry point; info is the device.
    static void MachPortCallBack_static(platform::MachPort* port, void* message, long size,
                                        void* info);
    // Drains the notification queue and dispatches each entry by its kind.
    void MachPortCallBack();
    // Sets or clears (null) the receiver of queue notifications; not owned.
    void SetCallbackInterface(VavoduDeviceCallbackInterface* callback);

    // ---- state
    VavoduDeviceID const& GetDeviceID() const { return mDeviceID; }
    // Present mark of discovery's rescans.
    bool IsPresent() const { return mPresent.load(); }
    void SetPresent(bool present) { mPresent.store(present); }
    // Registry id of the service the device was opened on (0: none). Discovery sets it
    // before the device is listed; it tells a DAC served again under a new entry (re-plugged,
    // or its service restarted) from the one this device is connected to.
    std::uint64_t GetServiceEntryID() const { return mServiceEntryID.load(); }
    void SetServiceEntryID(std::uint64_t entryID) { mServiceEntryID.store(entryID); }
    String const& GetVendorName() const { return mVendorName; }
    String const& GetProductName() const { return mProductName; }
    // Whether the device holds a user-client connection.
    bool IsOpen() const;

private:
    int OpenLocked(unsigned int service, unsigned int clientType);
    int CloseUnserialized();
    // What one method call passes (VavoduDevice.cpp).
    struct Call;
    // One method call; the connection lock must be held (shared or exclusive).
    int CallLocked(const Call& call);
    // Takes the connection lock shared; not open, then a failed argument check, end the
    // operation before the call.
    template <typename Check, typename Body> int Guarded(Check&& argumentsFail, Body&& call);
    int StructureOut(std::uint32_t selector, void* structure, std::size_t size);
    int IndexedStructureOut(std::uint32_t selector, unsigned int first, unsigned int second,
                            std::uint32_t scalarCount, void* structure, std::size_t size);
    int ScalarsIn(std::uint32_t selector, std::uint64_t first, std::uint64_t second,
                  std::uint32_t count);
    int ScalarOut(std::uint32_t selector, unsigned int* value);
    // Elements as structure input; with replyInPlace the reply comes back into them.
    int ArrayInOut(std::uint32_t selector, void* elements, std::size_t size, bool replyInPlace);
    bool DequeueEntry(tagVAVODU_Message& entry, std::uint32_t& length);

    const VavoduDeviceID mDeviceID;
    std::atomic<bool> mPresent{true};
    std::atomic<std::uint64_t> mServiceEntryID{0};
    VavoduDriver& mDriverRef;
    const String mVendorName;
    const String mProductName;
    std::unique_ptr<platform::MachPort> mMachPort;
    platform::DataQueue* mQueue = nullptr;
    std::atomic<VavoduDeviceCallbackInterface*> mCallback{nullptr};
    platform::ObjectHandle mConnection = platform::kNullHandle;

    // Serializes Open and Close; calls and queue callbacks do not take it.
    std::mutex mOpenCloseLock;
    // Shared by calls and the queue drain, exclusive for changes of the connection state.
    mutable std::shared_mutex mConnectionLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VavoduDevice)
};
