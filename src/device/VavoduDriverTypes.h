#pragma once

#include "protocol/DacProtocol.h"

#include <cstdint>

// Wire format shared with the kernel driver's user-mode service: selectors, message types,
// queue kinds, status codes and the records that cross the method table. All records are
// packed and little-endian, exactly as the driver lays them out. The numbers come from
// protocol/DacProtocol.h; these are the device layer's names for them.

// ---------------------------------------------------------------------------------------
// Status codes. Every device operation returns one of these or the driver call's own code.
constexpr int kVavoduReturnSuccess = 0;
constexpr int kVavoduReturnError = static_cast<int>(0xe00002bcu);       // not created / missing
constexpr int kVavoduReturnNotOpen = static_cast<int>(0xe00002cdu);     // no connection, no call
constexpr int kVavoduReturnBadArgument = static_cast<int>(0xe00002c2u); // check failed, no call
constexpr int kVavoduReturnAborted = static_cast<int>(0xe00002ebu);     // caller stopping, no call
constexpr int kVavoduReturnDriverInfoRejected = static_cast<int>(0xe3ff8014u); // handshake
constexpr int kVavoduReturnStatisticsSize = static_cast<int>(0xe3ff8038u); // wrong statistics size

// ---------------------------------------------------------------------------------------
// The user-mode service and the identity properties of the USB device three levels above it.
constexpr const char* kVavoduServiceClassName = protocol::kServiceClassName;
constexpr const char* kVavoduPropertySerialNumber = protocol::kPropertySerialNumber;
constexpr const char* kVavoduPropertyVendorId = protocol::kPropertyVendorId;
constexpr const char* kVavoduPropertyProductId = protocol::kPropertyProductId;
constexpr const char* kVavoduPropertyVendorName = protocol::kPropertyVendorName;
constexpr const char* kVavoduPropertyProductName = protocol::kPropertyProductName;

// ---------------------------------------------------------------------------------------
// Method table selectors (22 to 27 are unused).
enum VavoduSelector : std::uint32_t
{
    kVavoduSelectorClientOpen = protocol::kSelectorClientOpen,
    kVavoduSelectorClientClose = protocol::kSelectorClientClose,
    kVavoduSelectorGetDriverInfo = protocol::kSelectorGetDriverInfo,
    kVavoduSelectorGetMidiSetupInfo = protocol::kSelectorGetMidiSetupInfo,
    kVavoduSelectorSendMidiMsg = protocol::kSelectorSendMidiMsg,
    kVavoduSelectorQueryStatistics = protocol::kSelectorQueryStatistics,
    kVavoduSelectorGetStatusInfo = protocol::kSelectorGetStatusInfo,
    kVavoduSelectorGetDeviceProperties = protocol::kSelectorGetDeviceProperties,
    kVavoduSelectorGetSampleOffset = protocol::kSelectorGetSampleOffset,
    kVavoduSelectorSetSampleOffset = protocol::kSelectorSetSampleOffset,
    kVavoduSelectorGetSpdifInStatus = protocol::kSelectorGetSpdifInStatus,
    kVavoduSelectorGetSpdifOutStatus = protocol::kSelectorGetSpdifOutStatus,
    kVavoduSelectorGetSpdifPassThrough = protocol::kSelectorGetSpdifPassThrough,
    kVavoduSelectorSetSpdifPassThrough = protocol::kSelectorSetSpdifPassThrough,
    kVavoduSelectorGetPinList = protocol::kSelectorGetPinList,
    kVavoduSelectorGetPinLevels = protocol::kSelectorGetPinLevels,
    kVavoduSelectorGetMixerOutputVolumes = protocol::kSelectorGetMixerOutputVolumes,
    kVavoduSelectorSetMixerOutputVolumes = protocol::kSelectorSetMixerOutputVolumes,
    kVavoduSelectorGetMixerConnections = protocol::kSelectorGetMixerConnections,
    kVavoduSelectorSetMixerConnections = protocol::kSelectorSetMixerConnections,
    kVavoduSelectorGetMixerBypassVolume = protocol::kSelectorGetMixerBypassVolume,
    kVavoduSelectorSetMixerBypassVolume = protocol::kSelectorSetMixerBypassVolume,
    kVavoduSelectorSetSignalStatus = protocol::kSelectorSetSignalStatus,
    kVavoduSelectorCustomCommand = protocol::kSelectorCustomCommand,
    kVavoduSelectorQueryUpdateGrant = protocol::kSelectorQueryUpdateGrant,
};

// Custom message types sent through kVavoduSelectorCustomCommand.
constexpr std::uint32_t kVavoduMessageToDevice = protocol::kMessageDataByte;
constexpr std::uint32_t kVavoduMessageQueryDevice = protocol::kMessageCommand;
constexpr std::uint32_t kVavoduMessageDriverVersion = protocol::kMessageDriverVersion;

// Kinds of the entries in the driver's notification queue.
constexpr std::uint32_t kVavoduQueueStop = protocol::kQueueStop;
constexpr std::uint32_t kVavoduQueueMidi = protocol::kQueueMidi;
constexpr std::uint32_t kVavoduQueueMixerConfiguration = protocol::kQueueMixerConfiguration;
constexpr std::uint32_t kVavoduQueueMixerOutputVolume = protocol::kQueueMixerOutputVolume;
constexpr std::uint32_t kVavoduQueueMixerConnections = protocol::kQueueMixerConnections;

// Handshake: generic driver info must carry word 0 == 0 and word 1 >= this.
constexpr std::uint32_t kVavoduMinimumInterfaceVersion = protocol::kMinimumInterfaceVersion;

constexpr std::uint32_t kVavoduMessageBodySize = protocol::kMessageBodySize;
constexpr std::uint32_t kVavoduMessageSize = protocol::kMessageSize;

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
    std::uint32_t mWord[protocol::kDriverInfoWords];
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
    std::uint8_t mData[protocol::kMidiSetupInfoSize];
};
struct tagVAVODU_MidiMsg
{
    std::uint8_t mData[protocol::kMidiMessageSize];
};
struct tagVavoduStatsDevice
{
    std::uint8_t mData[protocol::kStatisticsSize];
};
struct tagVAVODU_DeviceProperties
{
    std::uint8_t mData[protocol::kDevicePropertiesSize];
};
struct tagVAVODU_SpdifInStatusInfo
{
    std::uint8_t mData[protocol::kSpdifInStatusSize];
};
struct tagVAVODU_SpdifOutStatusInfo
{
    std::uint8_t mData[protocol::kSpdifOutStatusSize];
};
struct tagVAVODU_SpdifPassThrough
{
    std::uint8_t mData[protocol::kSpdifPassThroughSize];
};
struct tagVAVODU_PinAddress
{
    std::uint8_t mData[protocol::kPinAddressSize];
};
struct tagVAVODU_PinSignalLevel
{
    std::uint8_t mData[protocol::kPinLevelSize];
};
struct tagVAVODU_MixerOutputVolume
{
    std::uint8_t mData[protocol::kMixerOutputVolumeSize];
};
struct tagVAVODU_MixerConnection
{
    std::uint8_t mData[protocol::kMixerConnectionSize];
};

#pragma pack(pop)

// First scalar of selector 28: DSD for rates above protocol::kHighestPcmSampleRate, else PCM.
enum tagVAVODU_SignalStatus : std::uint32_t
{
    kVavoduSignalStatusPcm = protocol::kSignalStatusPcm,
    kVavoduSignalStatusDsd = protocol::kSignalStatusDsd,
};

static_assert(sizeof(tagVAVODU_Message) == protocol::kMessageSize,
              "custom message: the protocol's size");
static_assert(sizeof(tagGenericDriverInfo) == protocol::kDriverInfoSize,
              "generic driver info: the protocol's size");
static_assert(sizeof(tagVAVODU_StatusInfo) == protocol::kStatusInfoSize,
              "status info: the protocol's size");
static_assert(sizeof(tagVAVODU_SignalStatus) == 4, "signal status is 32 bits");
static_assert(sizeof(tagVAVODU_MidiSetupInformation) == protocol::kMidiSetupInfoSize,
              "MIDI setup: the protocol's size");
static_assert(sizeof(tagVAVODU_MidiMsg) == protocol::kMidiMessageSize,
              "MIDI message: the protocol's size");
static_assert(sizeof(tagVavoduStatsDevice) == protocol::kStatisticsSize,
              "statistics: the protocol's size");
static_assert(sizeof(tagVAVODU_DeviceProperties) == protocol::kDevicePropertiesSize,
              "device properties: the protocol's size");
static_assert(sizeof(tagVAVODU_SpdifInStatusInfo) == protocol::kSpdifInStatusSize,
              "S/PDIF in status: the protocol's size");
static_assert(sizeof(tagVAVODU_SpdifOutStatusInfo) == protocol::kSpdifOutStatusSize,
              "S/PDIF out status: the protocol's size");
static_assert(sizeof(tagVAVODU_SpdifPassThrough) == protocol::kSpdifPassThroughSize,
              "S/PDIF pass-through: the protocol's size");
static_assert(sizeof(tagVAVODU_PinAddress) == protocol::kPinAddressSize,
              "pin address: the protocol's size");
static_assert(sizeof(tagVAVODU_PinSignalLevel) == protocol::kPinLevelSize,
              "pin level: the protocol's size");
static_assert(sizeof(tagVAVODU_MixerOutputVolume) == protocol::kMixerOutputVolumeSize,
              "mixer output volume: the protocol's size");
static_assert(sizeof(tagVAVODU_MixerConnection) == protocol::kMixerConnectionSize,
              "mixer connection: the protocol's size");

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
