#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The numbers of the DAC and its kernel driver, in one place: what the device layer, the
// update engine and the application send and expect, and what the simulated driver and DAC
// answer. Both sides include this header and nothing else for these numbers, so they cannot
// drift apart; the tests write the numbers out literally, as an independent check.
//
// This folder depends on nothing of the project: every layer may include it.
namespace protocol
{
// ---------------------------------------------------------------------------------------
// The driver's user-mode service and the USB device entry three levels above it.
constexpr const char* kServiceClassName = "com_vuxa_usb_dac_VavoduUserModeService";
constexpr const char* kPropertySerialNumber = "USB Serial Number";
constexpr const char* kPropertyVendorId = "idVendor";
constexpr const char* kPropertyProductId = "idProduct";
constexpr const char* kPropertyVendorName = "USB Vendor Name";
constexpr const char* kPropertyProductName = "USB Product Name";

// A DAC's serial as its identity record holds it: ASCII, at most this many characters.
constexpr std::size_t kSerialRecordLength = 31;
// What stands for each character beyond ASCII in a serial's record form: a character that
// means nothing to a shell (no wildcard, no quote), to JSON or to a terminal.
constexpr char kSerialStandIn = '_';
// The serial text as the record holds it, and so as every program shows and takes it: a text
// of ASCII that fits is itself; any other is made to fit, each character beyond ASCII
// replaced by kSerialStandIn, then cut to kSerialRecordLength. A character beyond ASCII is
// a lead byte (0xC0 to 0xF7) with the continuation bytes (0x80 to 0xBF) after it that its
// form has room for (1, 2 or 3), or any other byte from 0x80 up on its own. The text ends at
// a zero byte, as the record does.
std::string SerialRecordText(std::string_view serial);

// The one type the user client, its notification port and its queue memory each accept.
constexpr std::uint32_t kUserClientType = 0;
constexpr std::uint32_t kNotificationPortType = 0;
constexpr std::uint32_t kQueueMemoryType = 0;

// ---------------------------------------------------------------------------------------
// Method table selectors (22 to 27 are not offered).
enum Selector : std::uint32_t
{
    kSelectorClientOpen = 0,
    kSelectorClientClose = 1,
    kSelectorGetDriverInfo = 2,
    kSelectorGetMidiSetupInfo = 3,
    kSelectorSendMidiMsg = 4,
    kSelectorQueryStatistics = 5,
    kSelectorGetStatusInfo = 6,
    kSelectorGetDeviceProperties = 7,
    kSelectorGetSampleOffset = 8,
    kSelectorSetSampleOffset = 9,
    kSelectorGetSpdifInStatus = 10,
    kSelectorGetSpdifOutStatus = 11,
    kSelectorGetSpdifPassThrough = 12,
    kSelectorSetSpdifPassThrough = 13,
    kSelectorGetPinList = 14,
    kSelectorGetPinLevels = 15,
    kSelectorGetMixerOutputVolumes = 16,
    kSelectorSetMixerOutputVolumes = 17,
    kSelectorGetMixerConnections = 18,
    kSelectorSetMixerConnections = 19,
    kSelectorGetMixerBypassVolume = 20,
    kSelectorSetMixerBypassVolume = 21,
    kSelectorSetSignalStatus = 28,
    kSelectorCustomCommand = 29,
    // Read-only: who holds the DAC's update messages (one scalar out, kUpdateGrant*). Takes
    // nothing and sends nothing to the DAC.
    kSelectorQueryUpdateGrant = 30,
};

// Answers of kSelectorQueryUpdateGrant.
constexpr std::uint64_t kUpdateGrantNone = 0;              // no update of the DAC is running
constexpr std::uint64_t kUpdateGrantThisConnection = 1;    // the asking connection holds it
constexpr std::uint64_t kUpdateGrantAnotherConnection = 2; // another connection holds it

// Sizes of the records that cross the method table (packed, little-endian).
constexpr std::size_t kDriverInfoWords = 6;
constexpr std::size_t kDriverInfoSize = 4 * kDriverInfoWords;
constexpr std::size_t kStatusInfoSize = 16;
constexpr std::size_t kMidiSetupInfoSize = 68;
constexpr std::size_t kMidiMessageSize = 52;
constexpr std::size_t kStatisticsSize = 1518;
constexpr std::size_t kDevicePropertiesSize = 90;
constexpr std::size_t kSpdifInStatusSize = 12;
constexpr std::size_t kSpdifOutStatusSize = 8;
constexpr std::size_t kSpdifPassThroughSize = 4;
constexpr std::size_t kPinAddressSize = 4;
constexpr std::size_t kPinLevelSize = 8;
constexpr std::size_t kMixerOutputVolumeSize = 8;
constexpr std::size_t kMixerConnectionSize = 12;

// Handshake: generic driver info must carry word 0 == 0 and word 1 >= this.
constexpr std::uint32_t kMinimumInterfaceVersion = 80;

// Streaming status of the status record (selector 6).
constexpr std::uint32_t kStreamingStopped = 0;
constexpr std::uint32_t kStreamingReady = 1;
constexpr std::uint32_t kStreamingPrepared = 2;
constexpr std::uint32_t kStreamingRunning = 3;
constexpr std::uint32_t kStreamingError = 4;

// Selector 28: signal status (first scalar) and the rates the DAC plays; DSD above PCM's top.
constexpr std::uint32_t kSignalStatusPcm = 0;
constexpr std::uint32_t kSignalStatusDsd = 1;
constexpr std::uint32_t kSampleRates[] = {44100,  48000,  88200,   96000,
                                          176400, 192000, 2822400, 5644800};
constexpr std::uint32_t kHighestPcmSampleRate = 192000;

// ---------------------------------------------------------------------------------------
// Custom messages (selector 29): a 32-bit type and a body; requests, replies and the entries
// of the notification queue all have this shape.
constexpr std::uint32_t kMessageTypeSize = 4;
constexpr std::uint32_t kMessageBodySize = 512;
constexpr std::uint32_t kMessageSize = kMessageTypeSize + kMessageBodySize; // 516

constexpr std::uint32_t kMessageDataByte = 401;      // body byte 0 is handed to the DAC
constexpr std::uint32_t kMessageCommand = 402;       // one-byte command, one-byte answer
constexpr std::uint32_t kMessageDriverVersion = 404; // reply body bytes 0..2: driver version

// Kinds of the entries in the driver's notification queue (the entry's first word).
constexpr std::uint32_t kQueueStop = 100;
constexpr std::uint32_t kQueueMidi = 200;
constexpr std::uint32_t kQueueMixerConfiguration = 300;
constexpr std::uint32_t kQueueMixerOutputVolume = 301;
constexpr std::uint32_t kQueueMixerConnections = 302;

// ---------------------------------------------------------------------------------------
// DAC commands (message 402) and their answers.
constexpr std::uint8_t kCommandSignalType = 87;      // 0 PCM, 1 DSD
constexpr std::uint8_t kCommandMemberId = 88;        // 0 to 2
constexpr std::uint8_t kCommandFirmwareVersion = 98; // the version byte, see below

// The update: ready, start, then per block a frame of data bytes (start byte, block number,
// 8 payload bytes, checksum) confirmed by a status poll, then finish and the closing bytes.
constexpr std::uint8_t kCommandUpdateReady = 122;
constexpr std::uint8_t kCommandUpdateStart = 80;
constexpr std::uint8_t kCommandUpdateStatus = 126;
constexpr std::uint8_t kCommandUpdateFinish = 113;
constexpr std::uint8_t kDataFrameStart = 112;
constexpr std::uint8_t kDataClosing = 81;
constexpr std::size_t kClosingByteCount = 11;

// Data bytes (message 401) outside an update: the signal type to play.
constexpr std::uint8_t kDataSignalPcm = 23;
constexpr std::uint8_t kDataSignalDsd = 24;

// Answers of the update commands: accepted (the status poll may also answer the two
// alternatives), busy with the block, and refused in the DAC's state (a command out of
// order, a corrupt frame, a finish before the whole image arrived).
constexpr std::uint8_t kAnswerAccepted = 1;
constexpr std::uint8_t kAnswerAcceptedAlt1 = 2;
constexpr std::uint8_t kAnswerAcceptedAlt2 = 8;
constexpr std::uint8_t kAnswerBusy = 255;
constexpr std::uint8_t kAnswerRejected = 0xEE;

// The firmware image: 32,768 bytes sent in 4,096 blocks of 8; its last byte is the version
// it reports.
constexpr std::size_t kFirmwareImageSize = 32768;
constexpr std::size_t kFirmwareBlockSize = 8;
constexpr std::size_t kFirmwareBlockCount = kFirmwareImageSize / kFirmwareBlockSize;
constexpr std::size_t kFirmwareVersionOffset = kFirmwareImageSize - 1;

// Firmware version answers that name no version: after the closing bytes until the DAC is
// plugged in again, a refused command, and no answer at all.
constexpr std::uint8_t kFirmwareRebooting = 0xFF;
constexpr std::uint8_t kFirmwareRejected = kAnswerRejected;
constexpr std::uint8_t kFirmwareUnreadable = 0x00;

// ---------------------------------------------------------------------------------------
// Version texts as the updater shows them.
constexpr const char* kNoVersionText = "-.-.-";
// The firmware byte 0xMN as M.(N / 10).(N % 10), e.g. 0x14 -> "1.0.4"; kNoVersionText for
// the three answers that name no version.
std::string FirmwareVersionText(std::uint8_t version);
// The firmware byte that names version major.minor.patch (minor * 10 + patch below 16). Bytes
// that name versions order as the versions do.
constexpr std::uint8_t FirmwareVersionByte(int major, int minor, int patch)
{
    return static_cast<std::uint8_t>((major << 4) | (minor * 10 + patch));
}
// The driver's three version bytes as "A.B.C"; kNoVersionText when all are 0.
std::string DriverVersionText(std::uint8_t a, std::uint8_t b, std::uint8_t c);
// The word the updater shows for a streaming state of the device layer (0 "Unknown",
// 1 "Stopped", 2 "Down", 3 "Ready", 4 "Prepared", 5 "Running", 6 "Error", 7 "Unsupported");
// "Unsupported" for any other value.
std::string StreamingStateText(int state);
} // namespace protocol
