/*
 * Wraps one driver connection for a single device. Open creates the connection, a notification
 * port with its run-loop source and a mapped data queue, then makes the client-open call and
 * checks the driver info; Close undoes these steps. mOpenCloseLock keeps Open and Close from
 * overlapping. mConnectionLock is taken exclusively by Open and Close and shared by every driver
 * call; each call is described by a Call and sent through CallLocked. Notifications arrive on the
 * device run loop in MachPortCallBack, which drains the queue and forwards each entry to the
 * interface given to SetCallbackInterface.
 */
#include "device/VavoduDevice.h"

#include "device/VavoduDeviceCallbackInterface.h"
#include "device/VavoduDriver.h"
#include "platform/DriverServices.h"
#include "protocol/DacProtocol.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace
{
constexpr std::uint32_t kUserClientType = protocol::kUserClientType;
constexpr std::uint32_t kQueueNotificationType = protocol::kNotificationPortType;
constexpr std::uint32_t kQueueMemoryType = protocol::kQueueMemoryType;
} // namespace

// A call names only what it passes; every other part stays empty:
//     CallLocked(Call(selector).ScalarsIn(input, 2).StructureOut(&info, &infoSize));
struct VavoduDevice::Call
{
    explicit Call(std::uint32_t callSelector) : selector(callSelector) {}

    Call& ScalarsIn(const std::uint64_t* values, std::uint32_t count)
    {
        scalarsIn = values;
        scalarsInCount = count;
        return *this;
    }
    Call& StructureIn(const void* bytes, std::size_t size)
    {
        structureIn = bytes;
        structureInSize = size;
        return *this;
    }
    // count and size: capacity in, returned out.
    Call& ScalarsOut(std::uint64_t* values, std::uint32_t* count)
    {
        scalarsOut = values;
        scalarsOutCount = count;
        return *this;
    }
    Call& StructureOut(void* bytes, std::size_t* size)
    {
        structureOut = bytes;
        structureOutSize = size;
        return *this;
    }

    // A Call only stores pointers to its inputs and outputs. Each pointed-to buffer must stay
    // valid until CallLocked returns.
    std::uint32_t selector;
    const std::uint64_t* scalarsIn = nullptr;
    std::uint32_t scalarsInCount = 0;
    const void* structureIn = nullptr;
    std::size_t structureInSize = 0;
    std::uint64_t* scalarsOut = nullptr;
    std::uint32_t* scalarsOutCount = nullptr;
    void* structureOut = nullptr;
    std::size_t* structureOutSize = nullptr;
};

VavoduDevice::VavoduDevice(VavoduDriver& driver, VavoduDeviceID const& deviceId, String vendorName,
                           String productName)
    : mDeviceID(deviceId), mDriverRef(driver), mVendorName(std::move(vendorName)),
      mProductName(std::move(productName))
{
}

VavoduDevice::~VavoduDevice()
{
    // Closing here invalidates the notification port first, so no queue callback can reach a
    // destroyed device.
    Close();
}

bool VavoduDevice::IsOpen() const
{
    // The shared lock lets this run alongside calls, but not during the exclusive parts of Open
    // and Close.
    const std::shared_lock<std::shared_mutex> lock(mConnectionLock);
    return mConnection != platform::kNullHandle;
}

// ---------------------------------------------------------------------------------------
// Open and Close

int VavoduDevice::Open(unsigned int service, unsigned int clientType)
{
    // This lock is held across the whole open, including the cleanup after a failure, so a Close
    // cannot run between the partial setup and its teardown.
    const std::lock_guard<std::mutex> openClose(mOpenCloseLock);
    int status = kVavoduReturnSuccess;
    {
        const std::unique_lock<std::shared_mutex> lock(mConnectionLock);
        if (mConnection != platform::kNullHandle)
            return kVavoduReturnError; // opened once; a second open would leak the first
        status = OpenLocked(service, clientType);
        // Success returns at once, and so does a failure in which ServiceOpen never produced a
        // connection. Any later failure leaves partial setup behind, and CloseUnserialized below
        // tears it down.
        if (status == kVavoduReturnSuccess || mConnection == platform::kNullHandle)
            return status;
    }
    // Closed without the connection lock held: invalidating the port waits for a queue
    // callback that may be running on the device run loop's thread.
    CloseUnserialized();
    return status;
}

int VavoduDevice::OpenLocked(unsigned int service, unsigned int clientType)
{
    if (service == platform::kNullHandle)
        return kVavoduReturnError;

    // ServiceOpen writes straight into mConnection, so on failure mConnection is reset and Open
    // sees nothing to clean up.
    int status = platform::ServiceOpen(service, kUserClientType, &mConnection);
    if (status != kVavoduReturnSuccess)
    {
        mConnection = platform::kNullHandle;
        return status;
    }

    const platform::PortHandle port = platform::DataQueueAllocateNotificationPort();
    // Returning here leaves the connection open; Open's cleanup then closes it.
    if (port == 0)
        return kVavoduReturnError;

    // Until MachPortCreateWithPort succeeds, mMachPort does not own the port, so each failure path
    // destroys it here. CloseUnserialized only destroys a port it reaches through mMachPort.
    status = platform::ConnectSetNotificationPort(mConnection, kQueueNotificationType, port, 0);
    if (status != kVavoduReturnSuccess)
    {
        platform::PortDestroy(port);
        return status;
    }

    platform::DataQueue* queue = nullptr;
    status = platform::ConnectMapMemory(mConnection, kQueueMemoryType, &queue);
    if (status != kVavoduReturnSuccess)
    {
        platform::PortDestroy(port);
        return status;
    }

    // The device itself is passed as the callback's info pointer, and MachPortCallBack_static
    // casts it back.
    mMachPort =
        platform::MachPortCreateWithPort(port, &VavoduDevice::MachPortCallBack_static, this);
    if (mMachPort == nullptr)
    {
        // The queue is unmapped here because mQueue has not been set yet.
        platform::ConnectUnmapMemory(mConnection, kQueueMemoryType, queue);
        platform::PortDestroy(port);
        return kVavoduReturnError;
    }
    // mQueue is set only after mMachPort exists, because CloseUnserialized unmaps the queue only
    // inside its mMachPort branch.
    mQueue = queue;

    {
        // The loop keeps its own reference while the source is attached.
        const std::shared_ptr<platform::RunLoopSource> source =
            platform::MachPortCreateRunLoopSource(mMachPort.get());
        platform::RunLoop* const loop = mDriverRef.GetDeviceRunLoop();
        // A failure here leaves mMachPort and mQueue set, and Open's cleanup invalidates and
        // releases them.
        if (source == nullptr || loop == nullptr ||
            !loop->AddSource(source, platform::RunLoopMode::Common))
            return kVavoduReturnError;
    }

    const std::uint64_t type = clientType;
    // CallLocked is called directly because the exclusive connection lock is already held. The
    // Guarded wrappers would try to take the shared lock on the same mutex.
    status = CallLocked(Call(kVavoduSelectorClientOpen).ScalarsIn(&type, 1));
    if (status != kVavoduReturnSuccess)
        return status;

    tagGenericDriverInfo info{};
    std::size_t infoSize = sizeof(info);
    status = CallLocked(Call(kVavoduSelectorGetDriverInfo).StructureOut(&info, &infoSize));
    if (status != kVavoduReturnSuccess)
        return status;

    // The driver is accepted only when word 0 is zero and word 1 is at least
    // kVavoduMinimumInterfaceVersion. Any other answer is rejected, and Open then closes the
    // connection.
    if (info.mWord[0] == 0 && info.mWord[1] >= kVavoduMinimumInterfaceVersion)
        return kVavoduReturnSuccess;
    return kVavoduReturnDriverInfoRejected;
}

int VavoduDevice::Close()
{
    // Close is serialized with Open, so it cannot interleave with an open's setup or cleanup.
    const std::lock_guard<std::mutex> openClose(mOpenCloseLock);
    return CloseUnserialized();
}

int VavoduDevice::CloseUnserialized()
{
    platform::MachPort* port = nullptr;
    {
        const std::unique_lock<std::shared_mutex> lock(mConnectionLock);
        // ClientClose is sent while the connection is still usable, before the port is
        // invalidated. Like any CallLocked, it is skipped on a thread that has been asked to exit,
        // unless a ScopedCallsIgnoreExitSignal is alive on that thread.
        if (mConnection != platform::kNullHandle) // its result does not matter
            CallLocked(Call(kVavoduSelectorClientClose));
        // Only the raw pointer is taken here; mMachPort keeps ownership until the reset below.
        port = mMachPort.get();
    }
    // No queue callback runs once this returns (it may be waiting for the lock above).
    if (port != nullptr)
        platform::MachPortInvalidate(port);

    // The lock is taken again for teardown. By now no queue callback can be dequeuing.
    const std::unique_lock<std::shared_mutex> lock(mConnectionLock);
    if (mMachPort != nullptr)
    {
        if (mQueue != nullptr)
        {
            // Unmapping needs the connection, so it comes before ServiceClose.
            platform::ConnectUnmapMemory(mConnection, kQueueMemoryType, mQueue);
            mQueue = nullptr;
        }
        platform::PortDestroy(platform::MachPortGetPort(mMachPort.get()));
        mMachPort.reset();
    }
    // Closing a device that was never opened, or closing it twice, reports success.
    if (mConnection == platform::kNullHandle)
        return kVavoduReturnSuccess;
    const int status = platform::ServiceClose(mConnection);
    mConnection = platform::kNullHandle;
    return status;
}

// ---------------------------------------------------------------------------------------
// Calls

namespace
{
// This is a count per thread rather than a flag, so nested ScopedCallsIgnoreExitSignal scopes
// work: the exit check comes back only when the outermost scope ends.
thread_local int tCallsIgnoringExitSignal = 0;
} // namespace

VavoduDevice::ScopedCallsIgnoreExitSignal::ScopedCallsIgnoreExitSignal()
{
    ++tCallsIgnoringExitSignal;
}

VavoduDevice::ScopedCallsIgnoreExitSignal::~ScopedCallsIgnoreExitSignal()
{
    --tCallsIgnoringExitSignal;
}

// The caller must already hold mConnectionLock, shared or exclusive; this function takes no lock
// itself.
int VavoduDevice::CallLocked(const Call& call)
{
    // Being open is checked before the exit signal, so a closed device reports
    // kVavoduReturnNotOpen even on an exiting thread.
    if (mConnection == platform::kNullHandle)
        return kVavoduReturnNotOpen;
    // On a JUCE thread that has been asked to exit, calls fail with kVavoduReturnAborted and never
    // reach the driver. A ScopedCallsIgnoreExitSignal on that thread lifts this.
    if (tCallsIgnoringExitSignal == 0 && juce::Thread::currentThreadShouldExit())
        return kVavoduReturnAborted;
    return platform::ConnectCallMethod(mConnection, call.selector, call.scalarsIn,
                                       call.scalarsInCount, call.structureIn, call.structureInSize,
                                       call.scalarsOut, call.scalarsOutCount, call.structureOut,
                                       call.structureOutSize);
}

template <typename Check, typename Body>
int VavoduDevice::Guarded(Check&& argumentsFail, Body&& call)
{
    // The shared lock lets calls from several threads run together while keeping Open and Close
    // out. The connection is checked before the arguments, so a closed device given a null pointer
    // still returns kVavoduReturnNotOpen.
    const std::shared_lock<std::shared_mutex> lock(mConnectionLock);
    if (mConnection == platform::kNullHandle)
        return kVavoduReturnNotOpen;
    if (argumentsFail())
        return kVavoduReturnBadArgument;
    return call();
}

int VavoduDevice::StructureOut(std::uint32_t selector, void* structure, std::size_t size)
{
    return Guarded([] { return false; },
                   [&]
                   {
                       // A copy of size is passed as the capacity, and the byte count the driver
                       // returns is dropped.
                       std::size_t count = size;
                       return CallLocked(Call(selector).StructureOut(structure, &count));
                   });
}

int VavoduDevice::ScalarsIn(std::uint32_t selector, std::uint64_t first, std::uint64_t second,
                            std::uint32_t count)
{
    // Both values are always placed, and count (0 to 2) decides how many are sent: ClientClose
    // sends none, ClientOpen sends only the first and SetSignalStatus sends both.
    const std::uint64_t input[2] = {first, second};
    return Guarded([] { return false; },
                   [&] { return CallLocked(Call(selector).ScalarsIn(input, count)); });
}

int VavoduDevice::ScalarOut(std::uint32_t selector, unsigned int* value)
{
    // A null destination is rejected. The 64-bit result is narrowed to unsigned int and stored
    // only on success.
    return Guarded([value] { return value == nullptr; },
                   [&]
                   {
                       std::uint64_t output = 0;
                       std::uint32_t outputCount = 1;
                       const int status =
                           CallLocked(Call(selector).ScalarsOut(&output, &outputCount));
                       if (status == kVavoduReturnSuccess)
                           *value = static_cast<unsigned int>(output);
                       return status;
                   });
}

int VavoduDevice::ArrayInOut(std::uint32_t selector, void* elements, std::size_t size,
                             bool replyInPlace)
{
    // A null buffer is allowed only when size is 0. With replyInPlace the driver writes its answer
    // back into the same buffer, using size as the capacity; the returned count is dropped.
    return Guarded([=] { return elements == nullptr && size != 0; },
                   [&]
                   {
                       std::size_t count = size;
                       Call call = Call(selector).StructureIn(elements, size);
                       if (replyInPlace)
                           call.StructureOut(elements, &count);
                       return CallLocked(call);
                   });
}

int VavoduDevice::ClientOpen(unsigned int clientType)
{
    return ScalarsIn(kVavoduSelectorClientOpen, clientType, 0, 1);
}

int VavoduDevice::ClientClose()
{
    return ScalarsIn(kVavoduSelectorClientClose, 0, 0, 0);
}

int VavoduDevice::GetDriverInfo(tagGenericDriverInfo& info)
{
    return StructureOut(kVavoduSelectorGetDriverInfo, &info, sizeof(info));
}

int VavoduDevice::GetMidiSetupInfo(tagVAVODU_MidiSetupInformation& info)
{
    return StructureOut(kVavoduSelectorGetMidiSetupInfo, &info, sizeof(info));
}

int VavoduDevice::SendMidiMsg(tagVAVODU_MidiMsg& message)
{
    return ArrayInOut(kVavoduSelectorSendMidiMsg, &message, sizeof(message), false);
}

int VavoduDevice::QueryStatistics(tagVavoduStatsDevice& statistics, bool flag)
{
    return Guarded([] { return false; },
                   [&]
                   {
                       // The flag is sent as one scalar, 1 or 0.
                       const std::uint64_t input = flag ? 1 : 0;
                       std::size_t count = sizeof(statistics);
                       const int status = CallLocked(Call(kVavoduSelectorQueryStatistics)
                                                         .ScalarsIn(&input, 1)
                                                         .StructureOut(&statistics, &count));
                       // If the returned byte count differs from the structure's size,
                       // kVavoduReturnStatisticsSize replaces the call's status.
                       return count != sizeof(statistics) ? kVavoduReturnStatisticsSize : status;
                   });
}

int VavoduDevice::GetStatusInfo(tagVAVODU_StatusInfo& status)
{
    return StructureOut(kVavoduSelectorGetStatusInfo, &status, sizeof(status));
}

int VavoduDevice::GetDeviceProperties(tagVAVODU_DeviceProperties& properties)
{
    return StructureOut(kVavoduSelectorGetDeviceProperties, &properties, sizeof(properties));
}

int VavoduDevice::GetSampleOffset(unsigned int* offset)
{
    return ScalarOut(kVavoduSelectorGetSampleOffset, offset);
}

int VavoduDevice::SetSampleOffset(unsigned int offset)
{
    // An offset of zero is rejected before anything is sent.
    return Guarded([offset] { return offset == 0; },
                   [&]
                   {
                       const std::uint64_t input = offset;
                       return CallLocked(Call(kVavoduSelectorSetSampleOffset).ScalarsIn(&input, 1));
                   });
}

int VavoduDevice::GetSpdifInStatus(unsigned int index, tagVAVODU_SpdifInStatusInfo& status)
{
    // Only the index is sent: the second scalar is zero and is left out because the count is 1.
    return IndexedStructureOut(kVavoduSelectorGetSpdifInStatus, index, 0, 1, &status,
                               sizeof(status));
}

int VavoduDevice::GetSpdifOutStatus(unsigned int index, tagVAVODU_SpdifOutStatusInfo& status)
{
    return IndexedStructureOut(kVavoduSelectorGetSpdifOutStatus, index, 0, 1, &status,
                               sizeof(status));
}

int VavoduDevice::GetSpdifPassTrough(unsigned int first, unsigned int second,
                                     tagVAVODU_SpdifPassThrough& passThrough)
{
    // Here both values are sent, because the count is 2.
    return IndexedStructureOut(kVavoduSelectorGetSpdifPassThrough, first, second, 2, &passThrough,
                               sizeof(passThrough));
}

int VavoduDevice::SetSpdifPassTrough(unsigned int first, unsigned int second,
                                     tagVAVODU_SpdifPassThrough const& passThrough)
{
    return Guarded([] { return false; },
                   [&]
                   {
                       const std::uint64_t input[2] = {first, second};
                       return CallLocked(Call(kVavoduSelectorSetSpdifPassThrough)
                                             .ScalarsIn(input, 2)
                                             .StructureIn(&passThrough, sizeof(passThrough)));
                   });
}

int VavoduDevice::IndexedStructureOut(std::uint32_t selector, unsigned int first,
                                      unsigned int second, std::uint32_t scalarCount,
                                      void* structure, std::size_t size)
{
    return Guarded(
        [] { return false; },
        [&]
        {
            const std::uint64_t input[2] = {first, second};
            std::size_t count = size;
            return CallLocked(
                Call(selector).ScalarsIn(input, scalarCount).StructureOut(structure, &count));
        });
}

int VavoduDevice::GetPinList(tagVAVODU_PinAddress* pins, unsigned int* count)
{
    // count must not be null, and pins may be null only when *count is 0.
    return Guarded([=] { return count == nullptr || (pins == nullptr && *count != 0); },
                   [&]
                   {
                       // The capacity in elements is converted to bytes in size_t, so a large
                       // count cannot overflow 32-bit arithmetic.
                       std::size_t bytes = std::size_t{*count} * sizeof(tagVAVODU_PinAddress);
                       const int status =
                           CallLocked(Call(kVavoduSelectorGetPinList).StructureOut(pins, &bytes));
                       *count = static_cast<unsigned int>(bytes / sizeof(tagVAVODU_PinAddress));
                       return status;
                   });
}

int VavoduDevice::GetPinLevels(tagVAVODU_PinSignalLevel* levels, unsigned int count)
{
    // As in GetPinList, the byte size is computed in size_t. The same buffer carries both the
    // request and the reply.
    return ArrayInOut(kVavoduSelectorGetPinLevels, levels, std::size_t{count} * sizeof(*levels),
                      true);
}

int VavoduDevice::GetMixerOutputVolumes(tagVAVODU_MixerOutputVolume* volumes, unsigned int count)
{
    return ArrayInOut(kVavoduSelectorGetMixerOutputVolumes, volumes,
                      std::size_t{count} * sizeof(*volumes), true);
}

int VavoduDevice::SetMixerOutputVolumes(tagVAVODU_MixerOutputVolume* volumes, unsigned int count)
{
    // The set variants send the array and read nothing back.
    return ArrayInOut(kVavoduSelectorSetMixerOutputVolumes, volumes,
                      std::size_t{count} * sizeof(*volumes), false);
}

int VavoduDevice::GetMixerConnections(tagVAVODU_MixerConnection* connections, unsigned int count)
{
    return ArrayInOut(kVavoduSelectorGetMixerConnections, connections,
                      std::size_t{count} * sizeof(*connections), true);
}

int VavoduDevice::SetMixerConnections(tagVAVODU_MixerConnection* connections, unsigned int count)
{
    return ArrayInOut(kVavoduSelectorSetMixerConnections, connections,
                      std::size_t{count} * sizeof(*connections), false);
}

int VavoduDevice::GetMixerBypassVolume(unsigned int* volume)
{
    return ScalarOut(kVavoduSelectorGetMixerBypassVolume, volume);
}

int VavoduDevice::SetMixerBypassVolume(unsigned int volume)
{
    // Only 0 and 1 are accepted; a value of 2 or more gives kVavoduReturnBadArgument.
    return Guarded([volume] { return volume > 1; },
                   [&]
                   {
                       const std::uint64_t input = volume;
                       return CallLocked(
                           Call(kVavoduSelectorSetMixerBypassVolume).ScalarsIn(&input, 1));
                   });
}

int VavoduDevice::SetSignalStatus(tagVAVODU_SignalStatus signalStatus, unsigned int sampleRate)
{
    return ScalarsIn(kVavoduSelectorSetSignalStatus, signalStatus, sampleRate, 2);
}

int VavoduDevice::QueryUpdateGrant(unsigned int* grant)
{
    return ScalarOut(kVavoduSelectorQueryUpdateGrant, grant);
}

int VavoduDevice::CustomCommand(void* request, void* reply, unsigned int requestLength,
                                unsigned int* replyLength)
{
    // A null replyLength means a reply capacity of zero, and reply may then be null.
    const unsigned int capacity = replyLength != nullptr ? *replyLength : 0;
    return Guarded(
        [=] {
            // Each buffer may be null only when its length is zero.
            return (request == nullptr && requestLength != 0) ||
                   (reply == nullptr && capacity != 0);
        },
        [&]
        {
            std::size_t returned = capacity;
            const int status = CallLocked(Call(kVavoduSelectorCustomCommand)
                                              .StructureIn(request, requestLength)
                                              .StructureOut(reply, &returned));
            // The returned byte count is written back whether or not the call succeeded.
            if (replyLength != nullptr)
                *replyLength = static_cast<unsigned int>(returned);
            return status;
        });
}

// ---------------------------------------------------------------------------------------
// Notification queue

void VavoduDevice::MachPortCallBack_static(platform::MachPort*, void*, long, void* info)
{
    // info is the device that OpenLocked registered with the port.
    if (info != nullptr)
        static_cast<VavoduDevice*>(info)->MachPortCallBack();
}

bool VavoduDevice::DequeueEntry(tagVAVODU_Message& entry, std::uint32_t& length)
{
    // The shared lock keeps a close from unmapping the queue in the middle of a dequeue. After a
    // close mQueue is null, so draining stops.
    const std::shared_lock<std::shared_mutex> lock(mConnectionLock);
    if (mQueue == nullptr || !platform::DataQueueDataAvailable(mQueue))
        return false;
    // length goes in as the capacity and comes out as the number of bytes dequeued.
    length = sizeof(entry);
    return platform::DataQueueDequeue(mQueue, &entry, &length) == kVavoduReturnSuccess;
}

void VavoduDevice::MachPortCallBack()
{
    tagVAVODU_Message entry;
    std::uint32_t length = 0;
    // Each entry is taken under the connection lock and handed on without it, so a
    // receiver may call the device again.
    while (DequeueEntry(entry, length))
    {
        // Entries of 3 bytes or fewer are skipped. A MIDI entry passes on length minus 4 as its
        // byte count, so a 7-byte entry hands on 3 bytes.
        if (length <= 3)
            continue;
        switch (entry.mMessageType)
        {
        // A stop entry ends draining at once, and any entries after it stay in the queue.
        case kVavoduQueueStop:
            return;
        case kVavoduQueueMidi:
            IndicateMidiRecvMesg(entry.mBody, length - 4);
            break;
        case kVavoduQueueMixerConfiguration:
            IndicateMixerConfigurationChangedMesg();
            break;
        case kVavoduQueueMixerOutputVolume:
            IndicateMixerOutputVolumeChangedMesg();
            break;
        case kVavoduQueueMixerConnections:
            IndicateMixerConnectionsChangedMesg();
            break;
        // Entries of unknown type are dropped.
        default:
            break;
        }
    }
}

void VavoduDevice::SetCallbackInterface(VavoduDeviceCallbackInterface* callback)
{
    // The pointer is atomic so the run-loop thread sees a new or null callback without taking a
    // lock. Only the raw pointer is stored.
    mCallback.store(callback);
}

void VavoduDevice::IndicateMidiRecvMesg(unsigned char* data, unsigned int length)
{
    // The pointer is loaded once, so the check and the call use the same value. When no callback
    // is set, the notice is dropped.
    if (VavoduDeviceCallbackInterface* const callback = mCallback.load())
        callback->OnMidiReceived(data, length);
}

void VavoduDevice::IndicateMixerConfigurationChangedMesg()
{
    if (VavoduDeviceCallbackInterface* const callback = mCallback.load())
        callback->OnMixerConfigurationChanged();
}

void VavoduDevice::IndicateMixerOutputVolumeChangedMesg()
{
    if (VavoduDeviceCallbackInterface* const callback = mCallback.load())
        callback->OnMixerOutputVolumeChanged();
}

void VavoduDevice::IndicateMixerConnectionsChangedMesg()
{
    if (VavoduDeviceCallbackInterface* const callback = mCallback.load())
        callback->OnMixerConnectionsChanged();
}
