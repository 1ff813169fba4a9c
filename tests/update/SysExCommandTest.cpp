/*
 * Checks the SysEx command tables: the category a command byte maps to, the header size and bytes
 * for each category, and the data size for every command byte in the custom and system-update
 * categories.
 */
#include "update/SysExCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

TEST(SysExCommand, CategoryByHighNibbleOrUpdateByte)
{
    const struct
    {
        unsigned char byte;
        int category;
    } cases[] = {{0x30, 0}, {0x37, 0}, {0x3F, 0}, {0x23, 1}, {0x22, 3}, {0x24, 3},
                 {0x40, 3}, {0x2F, 3}, {0x00, 3}, {0xF3, 3}, {0x03, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(SysExCommand_getCategory(c.byte), c.category) << int(c.byte);
}

TEST(SysExCommand, HeaderSizesMatchTheirTables)
{
    // Each size equals the length of the matching header array below: 7 for custom and 6 for
    // update. Unknown categories, including negative ones, give 0.
    EXPECT_EQ(SysExCommand_getHeaderSize(0), 7);
    EXPECT_EQ(SysExCommand_getHeaderSize(1), 6);
    EXPECT_EQ(SysExCommand_getHeaderSize(2), 0);
    EXPECT_EQ(SysExCommand_getHeaderSize(3), 0);
    EXPECT_EQ(SysExCommand_getHeaderSize(-1), 0);

    // Each header opens a system-exclusive message, names us and carries its own category
    // byte and the product identifier.
    const unsigned char custom[] = {0xF0, SysExManufacturerID, 0x30, 0x00, 0x02, 0x00, 0x00};
    const unsigned char update[] = {0xF0, SysExManufacturerID, 0x23, 0x00, 0x02, 0x00};
    EXPECT_EQ(std::vector<unsigned char>(std::begin(CustomCommand_Header),
                                         std::end(CustomCommand_Header)),
              std::vector<unsigned char>(std::begin(custom), std::end(custom)));
    EXPECT_EQ(std::vector<unsigned char>(std::begin(SystemUpdateCommand_Header),
                                         std::end(SystemUpdateCommand_Header)),
              std::vector<unsigned char>(std::begin(update), std::end(update)));
    EXPECT_LT(SysExManufacturerID, 0x80); // a MIDI data byte
    EXPECT_EQ(SysExCommand_getCategory(CustomCommand_Header[2]), 0);
    EXPECT_EQ(SysExCommand_getCategory(SystemUpdateCommand_Header[2]), 1);
}

TEST(SysExCommand, SystemUpdateDataSizes)
{
    // Indexed by command byte, so command 6 carries 40 data bytes and command 7 carries none. The
    // loop below checks that every byte from 8 up also gives 0.
    const unsigned char expected[] = {1, 4, 1, 2, 4, 1, 40, 0};
    for (unsigned command = 0; command < 8; ++command)
        EXPECT_EQ(SysExCommand_getDataSize(1, static_cast<unsigned char>(command)),
                  expected[command])
            << command;
    for (unsigned command = 8; command < 256; ++command)
        EXPECT_EQ(SysExCommand_getDataSize(1, static_cast<unsigned char>(command)), 0) << command;
}

// Every command byte of a custom command, checked against the table written out in full.
TEST(SysExCommand, CustomCommandDataSizesForEveryCommand)
{
    const std::vector<unsigned> one{0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x18,
                                    0x30, 0x31, 0x39, 0x42, 0x43, 0x44, 0x45, 0x46, 0x48};
    const std::vector<unsigned> two{0x17, 0x22, 0x47, 0x49};
    const std::vector<unsigned> three{0x20, 0x21, 0x40, 0x41};
    auto contains = [](const std::vector<unsigned>& list, unsigned value)
    { return std::find(list.begin(), list.end(), value) != list.end(); };

    // All 256 bytes are covered: listed bytes take their list's size, every byte from 0x70 up
    // takes 2, and any other byte expects 0. For example, 0x17 gives 2 and 0x19 gives 0. The lists
    // hold no byte of 0x70 or above, so the order of the checks changes no result.
    for (unsigned command = 0; command < 256; ++command)
    {
        unsigned expected = 0;
        if (contains(one, command))
            expected = 1;
        else if (contains(two, command) || command >= 0x70)
            expected = 2;
        else if (contains(three, command))
            expected = 3;
        EXPECT_EQ(SysExCommand_getDataSize(0, static_cast<unsigned char>(command)), expected)
            << std::hex << command;
    }
}

TEST(SysExCommand, OtherCategoriesCarryNoData)
{
    // Category 2 and the out-of-range categories -1 and 100 give 0 for each of these command
    // bytes, including 0x06, which carries 40 in category 1.
    for (const int category : {2, 3, -1, 100})
        for (const unsigned command : {0x00u, 0x06u, 0x20u, 0xFFu})
            EXPECT_EQ(SysExCommand_getDataSize(category, static_cast<unsigned char>(command)), 0);
}
