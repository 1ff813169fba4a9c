/*
 * Lists the driver's devices by serial and makes the one with a given serial the DAC control's
 * current DAC.
 */
#include "cli/DacFinder.h"

#include "device/VavoduDevice.h"
#include "device/VavoduDriver.h"

#include <cstring>

namespace
{
std::string DacFinderSerialOf(const VavoduDeviceID& id)
{
    // strnlen bounds the read to the field's length, so a serial that fills the whole field
    // without a terminator still converts.
    return std::string(id.mSerial, strnlen(id.mSerial, VavoduDeviceID::kSerialLength));
}
} // namespace

std::vector<std::string> DacFinder::PresentSerials()
{
    std::vector<std::string> serials;
    for (const auto& device : VavoduDriver::GetVavoduDriver()->mDeviceList.GetDevices())
        serials.push_back(DacFinderSerialOf(device->GetDeviceID()));
    return serials;
}

bool DacFinder::Select(CZQDacControl& control, const std::string& serial)
{
    // The first device with a matching serial wins, and its SelectDevice answer is returned.
    for (const auto& device : VavoduDriver::GetVavoduDriver()->mDeviceList.GetDevices())
    {
        if (DacFinderSerialOf(device->GetDeviceID()) == serial)
            return control.SelectDevice(device->GetDeviceID());
    }
    return false;
}
