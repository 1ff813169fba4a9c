#include "device/VavoduDriver.h"

#include "device/VavoduDevice.h"
#include "device/VavoduDriverCallbackInterface.h"
#include "device/VavoduDriverTypes.h"
#include "platform/DriverServices.h"
#include "protocol/DacProtocol.h"

#include <array>
#include <string>

namespace
{
// The USB device sits this many levels above the user-mode service.
constexpr int kUsbDeviceLevel = 3;
// Serial conversion buffer: 31 characters and the terminating zero at most.
constexpr std::size_t kSerialBufferSize = protocol::kSerialRecordLength + 1;
} // namespace

VavoduDriver VavoduDriver::mDriver;

VavoduDriver* VavoduDriver::GetVavoduDriver()
{
    return &mDriver;
}

VavoduDriver::VavoduDriver() = default;

VavoduDriver::~VavoduDriver()
{
    Close();
}

void VavoduDriver::SetCallbackInterface(VavoduDriverCallbackInterface* callback)
{
    mCallback.store(callback);
}

int VavoduDriver::Open(platform::RunLoop* notifyRunLoop, platform::RunLoop* deviceRunLoop,
                       unsigned int clientType)
{
    mNotifyRunLoop = notifyRunLoop;
    mDeviceRunLoop = deviceRunLoop;
    mClientType = clientType;
    mOpenToken = std::make_shared<bool>(true);
    mFailedRescans = 0;
    mRescanPosted = false;

    mMatching = platform::ServiceMatching(kVavoduServiceClassName);
    if (mMatching == nullptr)
        return kVavoduReturnError;

    mNotifyPort = platform::NotificationPortCreate();
    if (mNotifyPort == nullptr)
        return kVavoduReturnError;
    mNotifySource = platform::NotificationPortGetRunLoopSource(mNotifyPort.get());
    if (mNotifySource == nullptr)
        return kVavoduReturnError;
    // Without a loop to deliver them the notices could never arrive.
    if (mNotifyRunLoop == nullptr ||
        !mNotifyRunLoop->AddSource(mNotifySource, platform::RunLoopMode::Default))
        return kVavoduReturnError;

    // Each registration consumes one reference of the dictionary (the copy passed in).
    int status = platform::AddMatchingNotification(
        mNotifyPort.get(), platform::kPublishNotification, mMatching,
        &VavoduDriver::ServicePublishCallback_static, this, &mPublishIterator);
    if (status != kVavoduReturnSuccess)
        return status;
    // Arming only: the scan below picks up the services already present.
    DrainIterator(mPublishIterator);

    status = platform::AddMatchingNotification(
        mNotifyPort.get(), platform::kTerminateNotification, mMatching,
        &VavoduDriver::ServiceTerminateCallback_static, this, &mTerminateIterator);
    if (status != kVavoduReturnSuccess)
        return status;
    DrainIterator(mTerminateIterator);

    return ScanDevices();
}

void VavoduDriver::Close()
{
    mOpenToken.reset();
    if (mNotifyRunLoop != nullptr && mNotifySource != nullptr)
        mNotifyRunLoop->RemoveSource(mNotifySource, platform::RunLoopMode::Default);
    platform::NotificationPortDestroy(mNotifyPort);
    mNotifySource.reset();

    if (mPublishIterator != platform::kNullHandle)
    {
        platform::ObjectRelease(mPublishIterator);
        mPublishIterator = platform::kNullHandle;
    }
    if (mTerminateIterator != platform::kNullHandle)
    {
        platform::ObjectRelease(mTerminateIterator);
        mTerminateIterator = platform::kNullHandle;
    }
    mMatching.reset();
    mDeviceList.DeleteAll();
}

int VavoduDriver::ScanDevices()
{
    platform::ObjectHandle iterator = platform::kNullHandle;
    const int status = platform::GetMatchingServices(mMatching, &iterator);
    if (status != kVavoduReturnSuccess)
        return status;
    PublishServices(iterator);
    platform::ObjectRelease(iterator);
    return kVavoduReturnSuccess;
}

int VavoduDriver::DrainIterator(platform::ObjectHandle iterator)
{
    int count = 0;
    while (const platform::ObjectHandle object = platform::IteratorNext(iterator))
    {
        platform::ObjectRelease(object);
        ++count;
    }
    return count;
}

void VavoduDriver::ServicePublishCallback_static(void* driver, unsigned int iterator)
{
    if (driver != nullptr)
        static_cast<VavoduDriver*>(driver)->ServicePublish(iterator);
}

void VavoduDriver::ServiceTerminateCallback_static(void* driver, unsigned int iterator)
{
    if (driver != nullptr)
        static_cast<VavoduDriver*>(driver)->ServiceTerminate(iterator);
}

void VavoduDriver::ServicePublish(unsigned int iterator)
{
    mOtherEntrySeen = false;
    PublishServices(iterator);
    if (mOtherEntrySeen)
    {
        mFailedRescans = 0;
        Reconcile();
    }
}

void VavoduDriver::PublishServices(platform::ObjectHandle iterator)
{
    while (const platform::ObjectHandle service = platform::IteratorNext(iterator))
        PublishService(service);
}

void VavoduDriver::PublishService(platform::ObjectHandle service)
{
    std::array<platform::ObjectHandle, kUsbDeviceLevel> ancestors{};
    bool complete = true;
    platform::ObjectHandle entry = service;
    for (platform::ObjectHandle& parent : ancestors)
    {
        if (platform::RegistryEntryGetParentEntry(entry, platform::kServicePlane, &parent) !=
                kVavoduReturnSuccess ||
            parent == platform::kNullHandle)
        {
            parent = platform::kNullHandle;
            complete = false;
            break;
        }
        entry = parent;
    }

    if (complete)
    {
        const platform::ObjectHandle usbDevice = ancestors.back();
        VavoduDeviceID deviceId;
        GetDeviceID(usbDevice, deviceId);

        std::uint64_t entryID = 0;
        platform::RegistryEntryGetRegistryEntryID(service, &entryID);
        const VavoduDeviceList::DevicePtr known = mDeviceList.LookupDeviceByDeviceId(deviceId);
        if (known != nullptr)
        {
            // The same DAC under another entry: either its old entry has gone (the notice
            // of that is still to come) or a second service carries the same identity.
            // Only a full rescan can tell.
            if (entryID == 0 || known->GetServiceEntryID() == entryID)
                known->SetPresent(true);
            else
                mOtherEntrySeen = true;
        }
        else
        {
            auto device = std::make_shared<VavoduDevice>(
                *this, deviceId, GetStringProperty(usbDevice, kVavoduPropertyVendorName),
                GetStringProperty(usbDevice, kVavoduPropertyProductName));
            // A device that fails to open is still listed; its calls answer "not open".
            device->SetServiceEntryID(entryID);
            device->Open(service, mClientType);
            mDeviceList.AddDevice(device);
            if (VavoduDriverCallbackInterface* const callback = mCallback.load())
                callback->AddDevice(device->GetDeviceID());
        }
    }

    for (const platform::ObjectHandle ancestor : ancestors)
        if (ancestor != platform::kNullHandle)
            platform::ObjectRelease(ancestor);
    platform::ObjectRelease(service);
}

void VavoduDriver::ServiceTerminate(unsigned int iterator)
{
    DrainIterator(iterator);
    mFailedRescans = 0;
    Reconcile();
}

void VavoduDriver::Reconcile()
{
    // Whatever the rescan does not find again, by its service entry, has gone.
    mDeviceList.MarkNotPresent();
    mOtherEntrySeen = false;
    if (ScanDevices() != kVavoduReturnSuccess)
    {
        // Nothing is known about any device: keep them all and look again later.
        for (const VavoduDeviceList::DevicePtr& device : mDeviceList.GetDevices())
            device->SetPresent(true);
        ScheduleRescan();
        return;
    }
    mFailedRescans = 0;
    const bool cameBack = mOtherEntrySeen;
    if (RemoveNonPresent() && cameBack && ScanDevices() != kVavoduReturnSuccess)
        ScheduleRescan();
}

bool VavoduDriver::RemoveNonPresent()
{
    bool removed = false;
    while (const VavoduDeviceList::DevicePtr device = mDeviceList.GetFirstNonPresent())
    {
        mDeviceList.RemoveDevice(device.get());
        if (VavoduDriverCallbackInterface* const callback = mCallback.load())
            callback->RemoveDevice(device->GetDeviceID());
        // Closed here, on the notice thread; a thread that still holds the device keeps a
        // valid but closed object.
        device->Close();
        removed = true;
    }
    return removed;
}

void VavoduDriver::ScheduleRescan()
{
    if (mRescanPosted || mFailedRescans >= kMaxRescanRetries || mNotifyRunLoop == nullptr)
        return;
    ++mFailedRescans;
    mRescanPosted = true;
    mNotifyRunLoop->Post(
        [this, open = std::weak_ptr<bool>(mOpenToken)]
        {
            if (open.expired())
                return;
            mRescanPosted = false;
            Reconcile();
        });
}

int VavoduDriver::GetDeviceID(unsigned int entry, VavoduDeviceID& deviceId)
{
    char serial[kSerialBufferSize] = {};
    const std::unique_ptr<platform::PropertyValue> serialProperty =
        platform::RegistryEntryCreateProperty(entry, kVavoduPropertySerialNumber);
    if (serialProperty != nullptr && serialProperty->IsString() &&
        !serialProperty->GetCString(serial, sizeof(serial)))
    {
        // Too long or not ASCII: the record's ASCII form of it. An empty serial instead would
        // make every such DAC of a kind one and the same DAC.
        const std::string record = protocol::SerialRecordText(serialProperty->GetText());
        serial[record.copy(serial, sizeof(serial) - 1)] = '\0';
    }

    const auto readId = [entry](const char* key)
    {
        std::uint16_t value = 0;
        const std::unique_ptr<platform::PropertyValue> property =
            platform::RegistryEntryCreateProperty(entry, key);
        if (property != nullptr && property->IsNumber())
            property->GetNumber16(&value); // a value that does not fit is kept truncated
        return value;
    };
    const std::uint16_t vendorId = readId(kVavoduPropertyVendorId);
    const std::uint16_t productId = readId(kVavoduPropertyProductId);

    deviceId.Init(vendorId, productId, serial);
    return kVavoduReturnSuccess;
}

VavoduDriver::String VavoduDriver::GetStringProperty(unsigned int entry, char const* key)
{
    const std::unique_ptr<platform::PropertyValue> property =
        platform::RegistryEntryCreateProperty(entry, key);
    if (property == nullptr || !property->IsString())
        return std::nullopt;
    return property->GetText();
}
