#pragma once

#include "ipc/WireReader.h"
#include "ipc/WireWriter.h"
#include "sim/DacStatus.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim
{

// The command line's requests to the simulator service and its answers, on a control
// channel (see ipc::WireProtocol for framing and the handshake). Every request has the
// same fields; each operation uses the ones it needs.
class SimControlProtocol
{
public:
    enum Op : std::uint16_t
    {
        OpStop = 64,
        OpPlug,
        OpUnplug,
        OpSetState,
        OpSetRate,
        OpSetSignal,
        OpFailCalls,         // value: selector, value2: count, status
        OpBusyPoll,          // value: count of 255 answers to the status poll
        OpUnplugAtBlock,     // value: block (1-based) of the next transfer
        OpAlternateFirmware, // flag: on/off; value, value2: the two answers (flag2: given)
        OpClearFaults,
        OpStatus,
        OpTranscript,  // text: absolute file path, empty for off
        OpUnplugAfter, // value: count of update messages answered before the DAC unplugs
        // Unplug and plug in the same DAC; the next whole transfer is not taken.
        OpReplug,
        OpKeepOldFirmware,
        OpLast = OpKeepOldFirmware
    };

    struct Request
    {
        std::uint16_t op = OpStatus;
        std::string serial; // empty: the one plugged DAC (or, for plug, a default)
        std::uint32_t value = 0;
        std::uint32_t value2 = 0;
        std::uint32_t status = 0;
        bool flag = false;
        bool flag2 = false;
        bool hasFirmware = false;
        std::uint8_t firmware = 0;
        bool hasDriverVersion = false;
        std::array<std::uint8_t, 3> driverVersion{};
        std::string text;
    };

    struct DacReport
    {
        DacStatus status;
        std::string vendorName;
        std::string productName;
        std::array<std::uint8_t, 3> driverVersion{};
    };

    struct Reply
    {
        bool ok = true;
        std::string message; // what happened, or why not
        std::vector<DacReport> dacs;
    };

    static void Write(ipc::WireWriter& out, const Request& request);
    static bool Read(ipc::WireReader& in, std::uint16_t op, Request& request);
    static void Write(ipc::WireWriter& out, const Reply& reply);
    static bool Read(ipc::WireReader& in, Reply& reply);
};

} // namespace sim
