#include "protocol/DacProtocol.h"

namespace protocol
{
std::string FirmwareVersionText(std::uint8_t version)
{
    if (version == kFirmwareRebooting || version == kFirmwareRejected ||
        version == kFirmwareUnreadable)
        return kNoVersionText;
    const int low = version & 0x0F;
    return std::to_string(version >> 4) + "." + std::to_string(low / 10) + "." +
           std::to_string(low % 10);
}

std::string DriverVersionText(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    if (a == 0 && b == 0 && c == 0)
        return kNoVersionText;
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

std::string StreamingStateText(int state)
{
    static const char* const kNames[] = {"Unknown",  "Stopped", "Down",  "Ready",
                                         "Prepared", "Running", "Error", "Unsupported"};
    if (state < 0 || state > 7)
        return "Unsupported";
    return kNames[state];
}
} // namespace protocol
