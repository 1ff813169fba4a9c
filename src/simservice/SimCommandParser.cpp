#include "simservice/SimCommandParser.h"

#include "platform/Status.h"
#include "protocol/DacProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <limits.h>
#include <sstream>
#include <unistd.h>

namespace sim
{

namespace
{
using P = SimControlProtocol;

// A whole decimal or 0x-hexadecimal number within [low, high].
bool ParseNumber(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long& value)
{
    // strtoull would also take leading white space and a sign.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(hex ? text.c_str() + 2 : text.c_str(), &end, hex ? 16 : 10);
    return errno == 0 && end != nullptr && *end == '\0' && end != text.c_str() && value >= low &&
           value <= high;
}

// A number written in decimal digits only, within [low, high].
bool ParseDecimal(const std::string& text, unsigned long long low, unsigned long long high,
                  unsigned long long& value)
{
    return text.find_first_not_of("0123456789") == std::string::npos &&
           ParseNumber(text, low, high, value);
}

bool CheckSerial(const std::string& serial, std::string& error)
{
    if (!serial.empty() && serial.size() <= 32)
        return true;
    error = "--serial takes 1 to 32 characters";
    return false;
}

bool ParseVersion(const std::string& text, std::array<std::uint8_t, 3>& version)
{
    std::stringstream parts(text);
    std::string part;
    std::size_t index = 0;
    while (std::getline(parts, part, '.'))
    {
        unsigned long long number = 0;
        if (index >= 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            !ParseNumber(part, 0, 255, number))
            return false;
        version[index++] = static_cast<std::uint8_t>(number);
    }
    return index == 3 && text.back() != '.';
}

// Takes the options a command allows out of its arguments; the rest stay positional.
struct Options
{
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;
};

bool SplitOptions(const std::vector<std::string>& args, std::size_t first,
                  const std::vector<std::string>& allowed, Options& options, std::string& error)
{
    for (std::size_t i = first; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0)
        {
            bool known = false;
            for (const std::string& name : allowed)
                known = known || name == arg;
            if (!known)
            {
                error = "unknown option " + arg + " for " + args[first - 1];
                return false;
            }
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            if (options.values.count(arg) != 0)
            {
                error = arg + " is given twice";
                return false;
            }
            options.values[arg] = args[++i];
        }
        else
        {
            options.positional.push_back(arg);
        }
    }
    return true;
}

bool ExpectPositional(const Options& options, std::size_t count, const std::string& command,
                      std::string& error)
{
    if (options.positional.size() == count)
        return true;
    error = options.positional.size() < count
                ? command + ": missing argument"
                : command + ": unexpected argument '" + options.positional[count] + "'";
    return false;
}

bool ParseFault(const std::vector<std::string>& args, std::size_t first, P::Request& request,
                std::string& error)
{
    if (first >= args.size())
    {
        error = "fault: say which (fail, busy, unplug-at, unplug-after, alternate-firmware, "
                "keep-old-firmware, clear)";
        return false;
    }
    const std::string kind = args[first];
    Options options;
    const std::vector<std::string> allowed = kind == "fail"
                                                 ? std::vector<std::string>{"--serial", "--status"}
                                                 : std::vector<std::string>{"--serial"};
    if (!SplitOptions(args, first + 1, kind == "clear" ? std::vector<std::string>{} : allowed,
                      options, error))
        return false;
    if (options.values.count("--serial"))
    {
        request.serial = options.values["--serial"];
        if (!CheckSerial(request.serial, error))
            return false;
    }
    unsigned long long a = 0;
    unsigned long long b = 0;
    if (kind == "fail")
    {
        if (!ExpectPositional(options, 2, "fault fail", error))
            return false;
        if (!ParseNumber(options.positional[0], 0, 255, a))
        {
            error = "fault fail: selector must be a number from 0 to 255, not '" +
                    options.positional[0] + "'";
            return false;
        }
        if (!ParseNumber(options.positional[1], 1, 1000000, b))
        {
            error = "fault fail: count must be a number from 1 to 1000000, not '" +
                    options.positional[1] + "'";
            return false;
        }
        request.op = P::OpFailCalls;
        request.value = static_cast<std::uint32_t>(a);
        request.value2 = static_cast<std::uint32_t>(b);
        request.status = static_cast<std::uint32_t>(platform::kStatusError);
        if (options.values.count("--status"))
        {
            unsigned long long status = 0;
            if (!ParseNumber(options.values["--status"], 1, 0xFFFFFFFFull, status))
            {
                error = "fault fail: --status must be a non-zero 32-bit number";
                return false;
            }
            request.status = static_cast<std::uint32_t>(status);
        }
        return true;
    }
    if (kind == "busy" || kind == "unplug-at")
    {
        if (!ExpectPositional(options, 1, "fault " + kind, error))
            return false;
        const unsigned long long high = kind == "busy" ? 1000000 : protocol::kFirmwareBlockCount;
        if (!ParseNumber(options.positional[0], 1, high, a))
        {
            error = "fault " + kind + ": " + (kind == "busy" ? "count" : "block") +
                    " must be a number from 1 to " + std::to_string(high) + ", not '" +
                    options.positional[0] + "'";
            return false;
        }
        request.op = kind == "busy" ? P::OpBusyPoll : P::OpUnplugAtBlock;
        request.value = static_cast<std::uint32_t>(a);
        return true;
    }
    if (kind == "unplug-after")
    {
        // 49,166 update messages make a whole update.
        constexpr unsigned long long high = 1000000;
        if (!ExpectPositional(options, 1, "fault unplug-after", error))
            return false;
        if (!ParseNumber(options.positional[0], 1, high, a))
        {
            error = "fault unplug-after: count must be a number from 1 to " + std::to_string(high) +
                    ", not '" + options.positional[0] + "'";
            return false;
        }
        request.op = P::OpUnplugAfter;
        request.value = static_cast<std::uint32_t>(a);
        return true;
    }
    if (kind == "alternate-firmware")
    {
        request.op = P::OpAlternateFirmware;
        const auto& pos = options.positional;
        if (pos.size() == 1 && pos[0] == "off")
            return true;
        if (pos.empty() || pos[0] != "on" || (pos.size() != 1 && pos.size() != 3))
        {
            error = "fault alternate-firmware: use 'on', 'on <0xNN> <0xNN>' or 'off'";
            return false;
        }
        request.flag = true;
        if (pos.size() == 3)
        {
            if (!ParseNumber(pos[1], 0, 255, a) || !ParseNumber(pos[2], 0, 255, b))
            {
                error = "fault alternate-firmware: answers must be bytes such as 0x14";
                return false;
            }
            request.flag2 = true;
            request.value = static_cast<std::uint32_t>(a);
            request.value2 = static_cast<std::uint32_t>(b);
        }
        return true;
    }
    if (kind == "keep-old-firmware")
    {
        request.op = P::OpKeepOldFirmware;
        return ExpectPositional(options, 0, "fault keep-old-firmware", error);
    }
    if (kind == "clear")
    {
        request.op = P::OpClearFaults;
        return ExpectPositional(options, 0, "fault clear", error);
    }
    error = "fault: unknown fault '" + kind + "'";
    return false;
}
} // namespace

const std::map<std::string, std::uint32_t>& SimCommandParser::StateNames()
{
    static const std::map<std::string, std::uint32_t> names{
        {"stopped", protocol::kStreamingStopped},
        {"ready", protocol::kStreamingReady},
        {"prepared", protocol::kStreamingPrepared},
        {"running", protocol::kStreamingRunning},
        {"error", protocol::kStreamingError}};
    return names;
}

bool SimCommandParser::Parse(const std::vector<std::string>& args, SimCommandLine::Command& command,
                             std::string& error)
{
    command = SimCommandLine::Command{};
    std::size_t first = 0;
    if (!args.empty() && args[0] == "--endpoint")
    {
        if (args.size() < 2 || args[1].empty() || args[1][0] != '/')
        {
            error = "--endpoint needs an absolute socket path";
            return false;
        }
        command.endpoint = args[1];
        first = 2;
    }
    if (first >= args.size())
    {
        error = "no command given";
        return false;
    }
    const std::string name = args[first];
    P::Request& request = command.request;
    command.kind = SimCommandLine::Command::Kind::Control;
    if (name == "help" || name == "--help" || name == "-h")
    {
        command.kind = SimCommandLine::Command::Kind::Help;
        return true;
    }
    if (name == "--version")
    {
        command.kind = SimCommandLine::Command::Kind::Version;
        return true;
    }
    if (name == "fault")
        return ParseFault(args, first + 1, request, error);

    std::vector<std::string> allowed;
    if (name == "plug")
        allowed = {"--serial", "--firmware", "--driver-version"};
    else if (name == "unplug" || name == "replug" || name == "state" || name == "rate" ||
             name == "signal")
        allowed = {"--serial"};
    Options options;
    if (name == "serve")
    {
        command.kind = SimCommandLine::Command::Kind::Serve;
        for (std::size_t i = first + 1; i < args.size(); ++i)
        {
            if (args[i] != "--daemon" || command.daemon)
            {
                error = "serve: unexpected argument '" + args[i] + "'";
                return false;
            }
            command.daemon = true;
        }
        return true;
    }
    if (!SplitOptions(args, first + 1, allowed, options, error))
        return false;
    if (options.values.count("--serial"))
    {
        request.serial = options.values["--serial"];
        if (!CheckSerial(request.serial, error))
            return false;
    }
    unsigned long long number = 0;
    if (name == "stop" || name == "status")
    {
        request.op = name == "stop" ? P::OpStop : P::OpStatus;
        return ExpectPositional(options, 0, name, error);
    }
    if (name == "plug")
    {
        request.op = P::OpPlug;
        if (options.values.count("--firmware"))
        {
            const std::string& text = options.values["--firmware"];
            if (!ParseNumber(text, 0, 255, number))
            {
                error = "plug: --firmware takes a byte such as 0x14 (1.0.4), not '" + text + "'";
                return false;
            }
            request.hasFirmware = true;
            request.firmware = static_cast<std::uint8_t>(number);
        }
        if (options.values.count("--driver-version"))
        {
            const std::string& text = options.values["--driver-version"];
            if (!ParseVersion(text, request.driverVersion))
            {
                error = "plug: --driver-version takes A.B.C with numbers 0-255, not '" + text + "'";
                return false;
            }
            request.hasDriverVersion = true;
        }
        return ExpectPositional(options, 0, name, error);
    }
    if (name == "unplug" || name == "replug")
    {
        request.op = name == "unplug" ? P::OpUnplug : P::OpReplug;
        return ExpectPositional(options, 0, name, error);
    }
    if (name == "state")
    {
        request.op = P::OpSetState;
        if (!ExpectPositional(options, 1, name, error))
            return false;
        const std::string& text = options.positional[0];
        auto found = StateNames().find(text);
        if (found != StateNames().end())
            request.value = found->second;
        else if (ParseNumber(text, 0, 0xFFFFFFFFull, number))
            request.value = static_cast<std::uint32_t>(number);
        else
        {
            error = "state: use stopped, ready, prepared, running, error or a number, not '" +
                    text + "'";
            return false;
        }
        return true;
    }
    if (name == "rate")
    {
        request.op = P::OpSetRate;
        if (!ExpectPositional(options, 1, name, error))
            return false;
        if (!ParseDecimal(options.positional[0], 1, 0xFFFFFFFFull, number))
        {
            error =
                "rate: give the sample rate in Hz, e.g. 44100, not '" + options.positional[0] + "'";
            return false;
        }
        request.value = static_cast<std::uint32_t>(number);
        return true;
    }
    if (name == "signal")
    {
        request.op = P::OpSetSignal;
        if (!ExpectPositional(options, 1, name, error))
            return false;
        const std::string& text = options.positional[0];
        if (text != "pcm" && text != "dsd")
        {
            error = "signal: use pcm or dsd, not '" + text + "'";
            return false;
        }
        request.value = text == "dsd" ? 1 : 0;
        return true;
    }
    if (name == "transcript")
    {
        request.op = P::OpTranscript;
        if (!ExpectPositional(options, 1, name, error))
            return false;
        const std::string& text = options.positional[0];
        if (text == "off")
            return true;
        if (text[0] == '/')
        {
            request.text = text;
        }
        else
        {
            // The service does not share the caller's working folder.
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof(cwd)) == nullptr)
            {
                error = "transcript: cannot resolve " + text;
                return false;
            }
            request.text = std::string(cwd) + "/" + text;
        }
        return true;
    }
    error = "unknown command '" + name + "'";
    return false;
}

} // namespace sim
