#pragma once

#include "platform/Expected.h"
#include "simservice/SimCommandLine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim
{
// Reads the command line of vuxa-dac-sim into a command: what to run and, for the running
// service, the control request with its checked arguments.
class SimCommandParser
{
public:
    // Parses the arguments (without the program name); an Invalid error with a message for
    // the user otherwise.
    static platform::Expected<SimCommandLine::Command> Parse(const std::vector<std::string>& args);

    // The name the command line takes and shows for a streaming state, if it has one.
    static std::optional<std::string> StateName(std::uint32_t state);
};
} // namespace sim
