#pragma once

#include "device/VavoduDeviceID.h"
#include "device/VavoduDeviceList.h"
#include "platform/DriverTypes.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace platform
{
class MatchingDictionary;
class NotificationPort;
class RunLoop;
class RunLoopSource;
} // namespace platform

class VavoduDriverCallbackInterface;

// The system's one connection to the driver's user-mode service: finds every DAC the
// driver serves, keeps one VavoduDevice per DAC in mDeviceList, follows DACs as they are
// plugged in and out, and tells one listener about each DAC that comes and goes.
//
// Threads: Open, Close and ScanDevices run on the thread that owns the notification run
// loop (the message thread in the application), which is also where publish and terminate
// notices arrive; the listener is called there. mDeviceList may be read from any thread
// (see VavoduDeviceList for the lifetime guard of looked-up devices).
class VavoduDriver
{
public:
    using String = std::optional<std::string>;

    // The process-wide instance, made during static initialisation.
    static VavoduDriver mDriver;
    static VavoduDriver* GetVavoduDriver();

    VavoduDriver();
    // Close, then the list is destroyed.
    ~VavoduDriver();

    // Starts discovery: publish/terminate notices on notifyRunLoop, each device's queue
    // notices on deviceRunLoop, clientType passed to every new device's ClientOpen. Scans
    // the DACs present. 0 or a status code; steps done before a failure are undone by Close.
    int Open(platform::RunLoop* notifyRunLoop, platform::RunLoop* deviceRunLoop,
             unsigned int clientType);
    // Stops discovery and closes and releases every device. May be called more than once.
    void Close();
    // Enumerates the services present and adds the new ones; 0 or the enumeration's status.
    int ScanDevices();
    // Handle the two notices; the argument is the notification's iterator. Which listed
    // devices are still there is decided by a full rescan that looks at the service entry
    // as well as the DAC's identity: a DAC served again under a new entry (re-plugged, or
    // its service restarted) before its old entry was reported gone replaces its old, dead
    // device. A rescan that fails keeps every device and is tried again on the notification
    // run loop (kMaxRescanRetries times in a row at most; the next notice starts afresh).
    void ServicePublish(unsigned int iterator);
    void ServiceTerminate(unsigned int iterator);
    static void ServicePublishCallback_static(void* driver, unsigned int iterator);
    static void ServiceTerminateCallback_static(void* driver, unsigned int iterator);

    // Reads a USB device's identity from its registry entry; always 0. Missing or
    // wrongly typed properties read as empty or 0.
    static int GetDeviceID(unsigned int entry, VavoduDeviceID& deviceId);
    // A string property of a registry entry, or nothing when missing or not a string.
    static String GetStringProperty(unsigned int entry, char const* key);

    // Sets or clears (null) the one listener; not owned.
    void SetCallbackInterface(VavoduDriverCallbackInterface* callback);

    // The run loop that receives each device's queue notices (null before Open).
    platform::RunLoop* GetDeviceRunLoop() const { return mDeviceRunLoop; }

    static constexpr int kMaxRescanRetries = 5;

private:
    static int DrainIterator(platform::ObjectHandle iterator);
    void PublishServices(platform::ObjectHandle iterator);
    void PublishService(platform::ObjectHandle service);
    // Rescans, removes every device whose service entry has gone and opens the DACs that
    // came back under a new entry.
    void Reconcile();
    // Takes out, reports and closes every device without its present mark; true when any.
    bool RemoveNonPresent();
    void ScheduleRescan();

    platform::ObjectHandle mPublishIterator = platform::kNullHandle;
    platform::ObjectHandle mTerminateIterator = platform::kNullHandle;
    std::shared_ptr<platform::MatchingDictionary> mMatching;
    platform::RunLoop* mNotifyRunLoop = nullptr;
    platform::RunLoop* mDeviceRunLoop = nullptr;
    std::unique_ptr<platform::NotificationPort> mNotifyPort;
    std::shared_ptr<platform::RunLoopSource> mNotifySource;
    unsigned int mClientType = 0;
    // Set by PublishService when a listed DAC was met under another service entry.
    bool mOtherEntrySeen = false;
    int mFailedRescans = 0;
    bool mRescanPosted = false;
    // Lives from Open to Close: a posted rescan of an earlier opening does nothing.
    std::shared_ptr<bool> mOpenToken;

public:
    // The known devices; looked up by the controller and the DAC control.
    VavoduDeviceList mDeviceList;

private:
    std::atomic<VavoduDriverCallbackInterface*> mCallback{nullptr};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VavoduDriver)
};
