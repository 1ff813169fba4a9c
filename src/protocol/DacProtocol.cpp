/*
 * Turns raw DAC and driver values into the texts users see: serials into their ASCII record form,
 * version bytes into dotted versions, and streaming states into words.
 */
#include "protocol/DacProtocol.h"

namespace protocol
{
namespace
{
// How many continuation bytes may follow a byte beyond ASCII in its character.
int ContinuationRoom(unsigned char byte)
{
    // 0xC0–0xDF allow 1, 0xE0–0xEF 2 and 0xF0–0xF7 3; every other byte stands alone.
    if (byte >= 0xC0 && byte < 0xE0)
        return 1;
    if (byte >= 0xE0 && byte < 0xF0)
        return 2;
    if (byte >= 0xF0 && byte < 0xF8)
        return 3;
    return 0;
}
} // namespace

std::string SerialRecordText(std::string_view serial)
{
    std::string record;
    for (std::size_t at = 0;
         at < serial.size() && serial[at] != '\0' && record.size() < kSerialRecordLength;)
    {
        const auto byte = static_cast<unsigned char>(serial[at++]);
        if (byte < 0x80)
        {
            record += static_cast<char>(byte);
            continue;
        }
        // One stand-in for the whole character: a lead byte takes the continuation bytes its
        // form has room for.
        record += kSerialStandIn;
        const int room = ContinuationRoom(byte);
        // Only bytes of the form 10xxxxxx are swallowed, so "é" (C3 A9) becomes one "_", but C3
        // followed by "A" gives "_A".
        for (int follow = 0; follow < room && at < serial.size() &&
                             (static_cast<unsigned char>(serial[at]) & 0xC0u) == 0x80u;
             ++follow)
            ++at;
    }
    return record;
}

std::string FirmwareVersionText(std::uint8_t version)
{
    if (version == kFirmwareRebooting || version == kFirmwareRejected ||
        version == kFirmwareUnreadable)
        return kNoVersionText;
    // The low nibble holds minor * 10 + patch: 0x14 gives "1.0.4" and 0x2B gives "2.1.1".
    const int low = version & 0x0F;
    return std::to_string(version >> 4) + "." + std::to_string(low / 10) + "." +
           std::to_string(low % 10);
}

std::string DriverVersionText(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    // Only three zero bytes mean no version; 0, 0, 1 gives "0.0.1".
    if (a == 0 && b == 0 && c == 0)
        return kNoVersionText;
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

std::string StreamingStateText(int state)
{
    static const char* const kNames[] = {"Unknown",  "Stopped", "Down",  "Ready",
                                         "Prepared", "Running", "Error", "Unsupported"};
    // Negative or larger states map to "Unsupported" instead of indexing past the table.
    if (state < 0 || state > 7)
        return "Unsupported";
    return kNames[state];
}
} // namespace protocol
