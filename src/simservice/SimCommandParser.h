#pragma once

#include "simservice/SimCommandLine.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim
{
// Reads the command line of vuxa-dac-sim into a command: what to run and, for the running
// service, the control request with its checked arguments.
class SimCommandParser
{
public:
    // Parses the arguments (without the program name). False with a message for the user.
    static bool Parse(const std::vector<std::string>& args, SimCommandLine::Command& command,
                      std::string& error);
    // The streaming states by the names the command line takes and shows.
    static const std::map<std::string, std::uint32_t>& StateNames();
};
} // namespace sim
