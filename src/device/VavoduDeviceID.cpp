#include "device/VavoduDeviceID.h"

#include <cstring>

namespace
{
// strncpy semantics: stops at the first zero, zero-fills the rest, no terminator added.
void CopySerial(char (&destination)[VavoduDeviceID::kSerialLength], char const* source)
{
    int i = 0;
    if (source != nullptr)
        for (; i < VavoduDeviceID::kSerialLength && source[i] != '\0'; ++i)
            destination[i] = source[i];
    for (; i < VavoduDeviceID::kSerialLength; ++i)
        destination[i] = '\0';
}
} // namespace

VavoduDeviceID::VavoduDeviceID(const VavoduDeviceID& other)
    : mVendorID(other.mVendorID), mProductID(other.mProductID)
{
    std::memcpy(mSerial, other.mSerial, sizeof(mSerial));
}

VavoduDeviceID& VavoduDeviceID::operator=(const VavoduDeviceID& other)
{
    mVendorID = other.mVendorID;
    mProductID = other.mProductID;
    // The source may be all 32 characters without a terminator; the bounded copy never
    // reads past it. Copying onto itself is harmless.
    char serial[kSerialLength];
    std::memcpy(serial, other.mSerial, sizeof(serial));
    CopySerial(mSerial, serial);
    return *this;
}

void VavoduDeviceID::Init(unsigned short vendorId, unsigned short productId, char const* serial)
{
    mVendorID = vendorId;
    mProductID = productId;
    CopySerial(mSerial, serial);
}

bool VavoduDeviceID::operator==(const VavoduDeviceID& other) const
{
    return mVendorID == other.mVendorID && mProductID == other.mProductID &&
           std::strncmp(mSerial, other.mSerial, kSerialLength) == 0;
}
