#pragma once

#include <cstdint>

// The identity of one DAC: USB vendor id, product id and serial text. Kept in memory only,
// never sent to the driver.
struct VavoduDeviceID
{
    static constexpr int kSerialLength = 32;

    std::uint16_t mVendorID = 0;
    std::uint16_t mProductID = 0;
    // ASCII, zero-filled after the text; need not end in a zero when all 32 are used.
    char mSerial[kSerialLength] = {};

    VavoduDeviceID() = default;
    VavoduDeviceID(const VavoduDeviceID& other);
    VavoduDeviceID& operator=(const VavoduDeviceID& other);

    // Sets both ids and copies at most 32 serial characters, zero-filling the rest. A null
    // serial reads as empty.
    void Init(unsigned short vendorId, unsigned short productId, char const* serial);

    // Equal when both ids match and the serials match in their first 32 characters
    // (the comparison stops at a zero byte).
    bool operator==(const VavoduDeviceID& other) const;
    bool operator!=(const VavoduDeviceID& other) const { return !(*this == other); }
};
