#pragma once

#include "platform/Expected.h"
#include "simservice/SimControlProtocol.h"

#include <ostream>
#include <string>
#include <vector>

namespace sim
{

// The command line of vuxa-dac-sim: serves the simulated driver, or sends one control
// request to the running service and prints the answer.
//
// Exit codes: 0 done; 1 the service is not running or refused the request; 2 bad arguments.
class SimCommandLine
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitUsage = 2;

    struct Command
    {
        enum class Kind
        {
            Help,
            Version,
            Serve,
            Control
        };
        Kind kind = Kind::Help;
        bool daemon = false;
        std::string endpoint; // empty: the user's fixed endpoint (only tests give one)
        SimControlProtocol::Request request;
    };

    // Parses the arguments (without the program name); the error's text is for the user.
    static platform::Expected<Command> Parse(const std::vector<std::string>& args);

    // Parses and runs; what to print goes to out, problems to err. Returns the exit code.
    static int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

    static std::string Usage();
    static std::string FormatStatus(const std::vector<SimControlProtocol::DacReport>& dacs);
    // A firmware byte as the updater shows it (protocol::FirmwareVersionText).
    static std::string FirmwareText(std::uint8_t version);
};

} // namespace sim
