#pragma once

#include <cstdint>

// Wire format shared with the kernel driver's user-mode service: selectors, message types,
// queue kinds, status codes and the records that cross the method table. All records are
// packed and little-endian, exactly as the driver lays them out.

// ---------------------------------------------------------------------------------------
// Status codes. Every device operation returns one of these or the driver call's own code.
constexpr int kVavoduReturnSuccess = 0;
constexpr int kVavoduReturnError = static_cast<int>(0xe00002bcu);       // not created / missing
constexpr int kVavoduReturnNotOpen = static_cast<int>(0xe00002cdu);     // no connection, no call
constexpr int kVavoduReturnBadArgument = static_cast<int>(0xe00002c2u); // check failed, no call
constexpr int kVavoduReturnAborted = static_cast<int>(0xe00002ebu);     // caller stopping, no call
constexpr int kVavoduReturnDriverInfoRejected = static_cast<int>(0xe3ff8014u); // handshake
constexpr int kVavoduReturnStatisticsSize = static_cast<int>(0xe3ff8038u);     // not 1518 bytes

// ---------------------------------------------------------------------------------------
// The user-mode service and the identity properties of the USB device three levels above it.
constexpr const char* kVavoduServiceClassName = "com_vuxa_usb_dac_VavoduUserModeService";
constexpr const char* kVavoduPropertySerialNumber = "USB Serial Number";
constexpr const char* kVavoduPropertyVendorId = "idVendor";
constexpr const char* kVavoduPropertyProductId = "idProduct";
constexpr const char* kVavoduPropertyVendorName = "USB Vendor Name";
constexpr const char* kVavoduPropertyProductName = "USB Product Name";

// ---------------------------------------------------------------------------------------
// Method table selectors (22 to 27 are unused).
enum VavoduSelector : std::uint32_t
{
    kVavoduSelectorClientOpen = 0,
    kVavoduSelectorClientClose = 1,
    kVavoduSelectorGetDriverInfo = 2,
    kVavoduSelectorGetMidiSetupInfo = 3,
    kVavoduSelectorSendMidiMsg = 4,
    kVavoduSelectorQueryStatistics = 5,
    kVavoduSelectorGetStatusInfo = 6,
    kVavoduSelectorGetDeviceProperties = 7,
    kVavoduSelectorGetSampleOffset = 8,
    kVavoduSelectorSetSampleOffset = 9,
    kVavoduSelectorGetSpdifInStatus = 10,
    kVavoduSelectorGetSpdifOutStatus = 11,
    kVavoduSelectorGetSpdifPassThrough = 12,
    kVavoduSelectorSetSpdifPassThrough = 13,
    kVavoduSelectorGetPinList = 14,
    kVavoduSelectorGetPinLevels = 15,
    kVavoduSelectorGetMixerOutputVolumes = 16,
    kVavoduSelectorSetMixerOutputVolumes = 17,
    kVavoduSelectorGetMixerConnections = 18,
    kVavoduSelectorSetMixerConnections = 19,
    kVavoduSelectorGetMixerBypassVolume = 20,
    kVavoduSelectorSetMixerBypassVolume = 21,
    kVavoduSelectorSetSignalStatus = 28,
    kVavoduSelectorCustomCommand = 29,
};

// Custom message types sent through kVavoduSelectorCustomCommand.
constexpr std::uint32_t kVavoduMessageToDevice = 401;      // body byte 0 handed to the DAC
constexpr std::uint32_t kVavoduMessageQueryDevice = 402;   // one-byte command, one-byte answer
constexpr std::uint32_t kVavoduMessageDriverVersion = 404; // reply bytes 0..2: driver version

// Kinds of the entries in the driver's notification queue.
constexpr std::uint32_t kVavoduQueueStop = 100;
constexpr std::uint32_t kVavoduQueueMidi = 200;
constexpr std::uint32_t kVavoduQueueMixerConfiguration = 300;
constexpr std::uint32_t kVavoduQueueMixerOutputVolume = 301;
constexpr std::uint32_t kVavoduQueueMixerConnections = 302;

// Handshake: generic driver info must carry word 0 == 0 and word 1 >= this.
constexpr std::uint32_t kVavoduMinimumInterfaceVersion = 80;

constexpr std::uint32_t kVavoduMessageBodySize = 512;
constexpr std::uint32_t kVavoduMessageSize = 516;

// ---------------------------------------------------------------------------------------
#pragma pack(push, 1)

// Custom message: used for requests, replies and notification-queue entries.
struct tagVAVODU_Message
{
    std::uint32_t mMessageType;
    std::uint8_t mBody[kVavoduMessageBodySize];
};

// Output of selector 2. Words 2 to 5 go into the controller's driver information.
struct tagGenericDriverInfo
{
    std::uint32_t mWord[6];
};

// Output of selector 6.
struct tagVAVODU_StatusInfo
{
    std::uint32_t mStreamingStatus; // 0 stopped, 1 ready, 2 prepared, 3 running, 4 error
    std::uint32_t mSampleRate;      // Hz
    std::uint32_t mReserved1;
    std::uint32_t mReserved2;
};

// Records this system passes through without interpreting; only their sizes are fixed.
struct tagVAVODU_MidiSetupInformation
{
    std::uint8_t mData[68];
};
struct tagVAVODU_MidiMsg
{
    std::uint8_t mData[52];
};
struct tagVavoduStatsDevice
{
    std::uint8_t mData[1518];
};
struct tagVAVODU_DeviceProperties
{
    std::uint8_t mData[90];
};
struct tagVAVODU_SpdifInStatusInfo
{
    std::uint8_t mData[12];
};
struct tagVAVODU_SpdifOutStatusInfo
{
    std::uint8_t mData[8];
};
struct tagVAVODU_SpdifPassThrough
{
    std::uint8_t mData[4];
};
struct tagVAVODU_PinAddress
{
    std::uint8_t mData[4];
};
struct tagVAVODU_PinSignalLevel
{
    std::uint8_t mData[8];
};
struct tagVAVODU_MixerOutputVolume
{
    std::uint8_t mData[8];
};
struct tagVAVODU_MixerConnection
{
    std::uint8_t mData[12];
};

#pragma pack(pop)

// First scalar of selector 28: 1 for DSD rates (above 192000 Hz), 0 for PCM.
enum tagVAVODU_SignalStatus : std::uint32_t
{
    kVavoduSignalStatusPcm = 0,
    kVavoduSignalStatusDsd = 1,
};

static_assert(sizeof(tagVAVODU_Message) == 516, "custom message is 516 bytes");
static_assert(sizeof(tagGenericDriverInfo) == 24, "generic driver info is 24 bytes");
static_assert(sizeof(tagVAVODU_StatusInfo) == 16, "status info is 16 bytes");
static_assert(sizeof(tagVAVODU_SignalStatus) == 4, "signal status is 32 bits");
static_assert(sizeof(tagVAVODU_MidiSetupInformation) == 68, "MIDI setup is 68 bytes");
static_assert(sizeof(tagVAVODU_MidiMsg) == 52, "MIDI message is 52 bytes");
static_assert(sizeof(tagVavoduStatsDevice) == 1518, "statistics are 1518 bytes");
static_assert(sizeof(tagVAVODU_DeviceProperties) == 90, "device properties are 90 bytes");
static_assert(sizeof(tagVAVODU_SpdifInStatusInfo) == 12, "S/PDIF in status is 12 bytes");
static_assert(sizeof(tagVAVODU_SpdifOutStatusInfo) == 8, "S/PDIF out status is 8 bytes");
static_assert(sizeof(tagVAVODU_SpdifPassThrough) == 4, "S/PDIF pass-through is 4 bytes");
static_assert(sizeof(tagVAVODU_PinAddress) == 4, "pin address is 4 bytes");
static_assert(sizeof(tagVAVODU_PinSignalLevel) == 8, "pin level is 8 bytes");
static_assert(sizeof(tagVAVODU_MixerOutputVolume) == 8, "mixer output volume is 8 bytes");
static_assert(sizeof(tagVAVODU_MixerConnection) == 12, "mixer connection is 12 bytes");

// ---------------------------------------------------------------------------------------
// Message accessors. Body values are read and written in host (little-endian) order.
void SetMessageType(unsigned int type, tagVAVODU_Message* message);
unsigned int GetMessageType(tagVAVODU_Message* message);
// Writes a 32-bit value into body bytes 0 to 3.
void SetMessageBody(unsigned int value, tagVAVODU_Message* message);
// Writes body byte 0 only.
void SetMessageBody(unsigned char value, tagVAVODU_Message* message);
// Copies min(length, 512) bytes into the body.
void SetMessageBody(unsigned char* data, unsigned int length, tagVAVODU_Message* message);
// Reads body bytes 0 to 3 as a 32-bit value.
void GetMessageBody(tagVAVODU_Message* message, unsigned int* value);
// Reads body byte 0.
void GetMessageBody(tagVAVODU_Message* message, unsigned char* value);
// Zero-fills min(length, 512) destination bytes, then copies that many body bytes into it.
void GetMessageBody(tagVAVODU_Message* message, unsigned char* data, unsigned int length);
