/*
 * Sorts a system-exclusive message by its category byte, then gives the size of that category's
 * header and the number of data bytes that follow a command. A caller gets the category first,
 * then passes it to both size functions. A result of 0 marks a category without a header or a
 * command with no known size.
 */
#include "update/SysExCommand.h"

const unsigned char CustomCommand_Header[7] = {0xF0, SysExManufacturerID, 0x30, 0x00, 0x02, 0x00,
                                               0x00};
const unsigned char SystemUpdateCommand_Header[6] = {0xF0, SysExManufacturerID, 0x23, 0x00, 0x02,
                                                     0x00};
const unsigned char SystemUpdateCommand_DataSize[8] = {1, 4, 1, 2, 4, 1, 40, 0};

int SysExCommand_getCategory(unsigned char categoryByte)
{
    // Any byte from 0x30 to 0x3F counts as a custom command, so 0x30 and 0x3A both classify as
    // custom, while the system-update category needs an exact 0x23.
    if ((categoryByte & 0xF0) == 0x30)
        return SysExCategoryCustomCommand;
    if (categoryByte == 0x23)
        return SysExCategorySystemUpdateCommand;
    return SysExCategoryOther;
}

unsigned char SysExCommand_getHeaderSize(int category)
{
    switch (category)
    {
    case SysExCategoryCustomCommand:
        return sizeof(CustomCommand_Header);
    case SysExCategorySystemUpdateCommand:
        return sizeof(SystemUpdateCommand_Header);
    default:
        return 0;
    }
}

namespace
{
unsigned char CustomCommandDataSize(unsigned char command)
{
    // Every command from 0x70 up takes 2 data bytes without a table lookup; below that, any code
    // not listed gives 0.
    if (command >= 0x70)
        return 2;
    switch (command)
    {
    case 0x00:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x18:
    case 0x30:
    case 0x31:
    case 0x39:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x48:
        return 1;
    case 0x17:
    case 0x22:
    case 0x47:
    case 0x49:
        return 2;
    case 0x20:
    case 0x21:
    case 0x40:
    case 0x41:
        return 3;
    default:
        return 0;
    }
}
} // namespace

unsigned char SysExCommand_getDataSize(int category, unsigned char command)
{
    // The command indexes the table directly, so command 7 gives its last entry and command 8 or
    // above gives 0 instead of reading past the eight entries.
    if (category == SysExCategorySystemUpdateCommand)
        return command < sizeof(SystemUpdateCommand_DataSize)
                   ? SystemUpdateCommand_DataSize[command]
                   : 0;
    if (category == SysExCategoryCustomCommand)
        return CustomCommandDataSize(command);
    return 0;
}
