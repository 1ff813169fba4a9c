#pragma once

// Classification of the DAC's MIDI system-exclusive messages by their category byte (the
// third byte of a message), with the sizes of their headers and of the data after a command.

// Our one-byte MIDI manufacturer identifier: the value set aside for non-commercial use.
constexpr unsigned char SysExManufacturerID = 0x7D;

constexpr int SysExCategoryCustomCommand = 0;
constexpr int SysExCategorySystemUpdateCommand = 1;
constexpr int SysExCategoryOther = 3;

extern const unsigned char CustomCommand_Header[7];
extern const unsigned char SystemUpdateCommand_Header[6];
extern const unsigned char SystemUpdateCommand_DataSize[8];

int SysExCommand_getCategory(unsigned char categoryByte);
unsigned char SysExCommand_getHeaderSize(int category);
unsigned char SysExCommand_getDataSize(int category, unsigned char command);
