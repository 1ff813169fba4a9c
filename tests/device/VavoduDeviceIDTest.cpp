/*
 * Tests the device identity value. Init copies at most 32 serial characters and zero-fills the
 * rest. Equality compares vendor, product and all 32 serial bytes, and copy and assignment keep a
 * full serial. Make builds an identity through Init, as the device layer does.
 */
#include "device/VavoduDeviceID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
VavoduDeviceID Make(unsigned short vendor, unsigned short product, const char* serial)
{
    VavoduDeviceID id;
    id.Init(vendor, product, serial);
    return id;
}

// Exactly 32 characters; appending to it makes a serial that Init must cut short.
const std::string k32 = "0123456789ABCDEF0123456789ABCDEF";
} // namespace

TEST(VavoduDeviceID, DefaultIsAllZero)
{
    const VavoduDeviceID id;
    EXPECT_EQ(id.mVendorID, 0);
    EXPECT_EQ(id.mProductID, 0);
    for (const char c : id.mSerial)
        EXPECT_EQ(c, '\0');
    EXPECT_TRUE(id == Make(0, 0, ""));
    // A null serial compares equal to an empty one.
    EXPECT_TRUE(id == Make(0, 0, nullptr));
}

TEST(VavoduDeviceID, InitCopiesAtMost32CharactersAndZeroFills)
{
    // 36 characters in, and only the first 32 are kept.
    VavoduDeviceID id = Make(1, 2, (k32 + "tail").c_str());
    EXPECT_EQ(std::memcmp(id.mSerial, k32.data(), 32), 0);

    id.Init(1, 2, "AB");
    EXPECT_EQ(id.mSerial[0], 'A');
    EXPECT_EQ(id.mSerial[1], 'B');
    // The loop checks that a shorter Init clears what an earlier, longer serial left behind.
    for (int i = 2; i < VavoduDeviceID::kSerialLength; ++i)
        ASSERT_EQ(id.mSerial[i], '\0') << "a shorter serial leaves no old characters behind";
}

TEST(VavoduDeviceID, EqualityTable)
{
    struct Case
    {
        VavoduDeviceID a;
        VavoduDeviceID b;
        bool equal;
        const char* what;
    };
    const Case cases[] = {
        {Make(0x1234, 0x0033, "SN1"), Make(0x1234, 0x0033, "SN1"), true, "same"},
        {Make(0x1234, 0x0033, (k32 + "X").c_str()), Make(0x1234, 0x0033, (k32 + "Y").c_str()), true,
         "differ only after 32 characters"},
        {Make(0x1234, 0x0033, "SN1"), Make(0x1234, 0x0034, "SN1"), false, "product id"},
        {Make(0x1234, 0x0033, "SN1"), Make(0x1235, 0x0033, "SN1"), false, "vendor id"},
        {Make(0x1234, 0x0033, "SN1"), Make(0x1234, 0x0033, "SN2"), false, "serial"},
        {Make(0x1234, 0x0033, "SN"), Make(0x1234, 0x0033, "SN1"), false, "serial prefix"},
        {Make(0x1234, 0x0033, ""), Make(0x1234, 0x0033, ""), true, "no serial"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        // Both orders and != are checked, so the operators must agree with each other.
        EXPECT_EQ(c.b == c.a, c.equal) << c.what;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.what;
    }
}

TEST(VavoduDeviceID, CopyAndAssignKeepAFull32CharacterSerial)
{
    const VavoduDeviceID full = Make(7, 8, k32.c_str());
    const VavoduDeviceID copy(full);
    EXPECT_EQ(std::memcmp(copy.mSerial, k32.data(), 32), 0);
    EXPECT_TRUE(copy == full);

    VavoduDeviceID assigned = Make(1, 1, "old serial that is long");
    assigned = full;
    EXPECT_EQ(assigned.mVendorID, 7);
    EXPECT_EQ(assigned.mProductID, 8);
    EXPECT_TRUE(assigned == full);

    VavoduDeviceID shorter = Make(1, 1, "old serial that is long");
    shorter = Make(1, 1, "new");
    EXPECT_TRUE(shorter == Make(1, 1, "new"));
    // Index 5 held 'e' of the old serial and must now be zero.
    EXPECT_EQ(shorter.mSerial[5], '\0');

    VavoduDeviceID& self = assigned;
    // Self-assignment through a reference must leave the value unchanged.
    assigned = self;
    EXPECT_TRUE(assigned == full);
}
