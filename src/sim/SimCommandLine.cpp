/*
 * Turns the simulator's command line into a control request, sends it to the running service and
 * prints the reply, or runs the service itself. Parse reads an optional --endpoint, then one
 * command with its options and positional arguments into a Command. Run answers help and version
 * locally, hands "serve" to Serve, and otherwise connects a SimControlClient, sends the request
 * and prints either a status table or the service's message. Serve can fork a daemon that reports
 * through a pipe whether it started, blocks stop signals, and waits until a signal or the service
 * asks it to stop.
 */
#include "sim/SimCommandLine.h"

#include "platform/ServiceEndpoint.h"
#include "platform/Status.h"
#include "sim/FirmwareImage.h"
#include "sim/SimControlClient.h"
#include "sim/SimKernel.h"
#include "sim/SimService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <sstream>
#include <thread>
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
    // "0x" only counts as a prefix when at least one character follows. "0x" alone is read as
    // decimal and fails at the x, while "0X1F" gives 31.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    // strtoull reports overflow only through errno, so errno is cleared first. A 25-digit number
    // sets ERANGE and fails.
    errno = 0;
    value = std::strtoull(hex ? text.c_str() + 2 : text.c_str(), &end, hex ? 16 : 10);
    // The whole text must be used up, so "12ab" fails. The range check comes last.
    return errno == 0 && end != nullptr && *end == '\0' && end != text.c_str() && value >= low &&
           value <= high;
}

// A number written in decimal digits only, within [low, high].
bool ParseDecimal(const std::string& text, unsigned long long low, unsigned long long high,
                  unsigned long long& value)
{
    // Only digits are allowed, so the 0x form is rejected here.
    return text.find_first_not_of("0123456789") == std::string::npos &&
           ParseNumber(text, low, high, value);
}

bool CheckSerial(const std::string& serial, std::string& error)
{
    // Only the length is checked, 1 to 32 characters of any kind.
    if (!serial.empty() && serial.size() <= 32)
        return true;
    error = "--serial takes 1 to 32 characters";
    return false;
}

bool ParseVersion(const std::string& text, std::array<std::uint8_t, 3>& version)
{
    // Splits the text at dots, so "1.0.4" fills the bytes 1, 0 and 4.
    std::stringstream parts(text);
    std::string part;
    std::size_t index = 0;
    while (std::getline(parts, part, '.'))
    {
        unsigned long long number = 0;
        // A fourth part, a non-digit or a part over 255 fails. An empty part, as in "1..4", fails
        // inside ParseNumber.
        if (index >= 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            !ParseNumber(part, 0, 255, number))
            return false;
        version[index++] = static_cast<std::uint8_t>(number);
    }
    // getline yields no empty part after a trailing dot, so "1.0.4." would pass without the back()
    // check. index is tested first, so back() never runs on empty text.
    return index == 3 && text.back() != '.';
}

const std::map<std::string, std::uint32_t>& StateNames()
{
    // The streaming status numbers of selector 6, from 0 stopped to 4 error, by their names.
    static const std::map<std::string, std::uint32_t> names{
        {"stopped", 0}, {"ready", 1}, {"prepared", 2}, {"running", 3}, {"error", 4}};
    return names;
}

std::string StateText(std::uint32_t state)
{
    // Each value appears once, so the map's alphabetical order does not matter. A number without a
    // name prints bare: 3 gives "running (3)", 7 gives "7".
    for (const auto& [name, value] : StateNames())
        if (value == state)
            return name + " (" + std::to_string(state) + ")";
    return std::to_string(state);
}

std::string Hex(unsigned value)
{
    char text[8];
    // Only the low byte is shown, always as two hex digits: 5 gives "0x05". Eight characters hold
    // "0xFF" and its terminator.
    std::snprintf(text, sizeof(text), "0x%02X", value & 0xFFu);
    return text;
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
        // Only arguments longer than "--" that start with it are options; "--" alone and "-x" stay
        // positional.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0)
        {
            bool known = false;
            for (const std::string& name : allowed)
                known = known || name == arg;
            if (!known)
            {
                // args[first - 1] is the command word, or the fault kind, so the message names
                // what rejected the option.
                error = "unknown option " + arg + " for " + args[first - 1];
                return false;
            }
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            // A repeated option is an error rather than a case where the last one wins.
            if (options.values.count(arg) != 0)
            {
                error = arg + " is given twice";
                return false;
            }
            // The next argument is always taken as the value, even one starting with "--":
            // "--serial --firmware" sets the serial to "--firmware".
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
    // With too many arguments, the first extra one is named; it exists because size is greater
    // than count.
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
                "clear)";
        return false;
    }
    const std::string kind = args[first];
    Options options;
    // Only "fail" takes --status. The other kinds take --serial, and "clear" is given an empty
    // list below, so it refuses every option.
    const std::vector<std::string> allowed = kind == "fail"
                                                 ? std::vector<std::string>{"--serial", "--status"}
                                                 : std::vector<std::string>{"--serial"};
    if (!SplitOptions(args, first + 1, kind == "clear" ? std::vector<std::string>{} : allowed,
                      options, error))
        return false;
    // Without --serial, request.serial stays empty.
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
        // Any selector from 0 to 255 is accepted here, whether or not the driver offers it.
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
        // Without --status, the failed calls answer platform::kStatusError; --status replaces it
        // with any non-zero 32-bit code.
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
        // Busy counts run up to 1,000,000, while unplug-at names a block from 1 to
        // kFirmwareBlockCount. value then holds either the count or the block.
        const unsigned long long high = kind == "busy" ? 1000000 : kFirmwareBlockCount;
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
        // The op is set first; "off" returns before flag is set.
        request.op = P::OpAlternateFirmware;
        const auto& pos = options.positional;
        if (pos.size() == 1 && pos[0] == "off")
            return true;
        // Accepts "on" alone or "on" followed by exactly two answer bytes, so "on 0x14" is
        // rejected.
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
            // flag2 marks that explicit answers came with the request; with "on" alone only flag
            // is set.
            request.flag2 = true;
            request.value = static_cast<std::uint32_t>(a);
            request.value2 = static_cast<std::uint32_t>(b);
        }
        return true;
    }
    if (kind == "clear")
    {
        request.op = P::OpClearFaults;
        // "clear" takes no positional argument. Its options were already refused, --serial
        // included.
        return ExpectPositional(options, 0, "fault clear", error);
    }
    error = "fault: unknown fault '" + kind + "'";
    return false;
}
} // namespace

std::string SimCommandLine::Usage()
{
    return "usage: vuxa-dac-sim [--endpoint SOCKET] COMMAND [ARGUMENTS]\n"
           "\n"
           "  serve [--daemon]              serve the simulated driver (--daemon: detach)\n"
           "  stop                          stop the service\n"
           "  plug [--serial S] [--firmware 0xNN] [--driver-version A.B.C]\n"
           "                                plug in a DAC (a new one: ZP-33, firmware 0x14 =\n"
           "                                1.0.4, stopped, 44100 Hz; or one unplugged before)\n"
           "  unplug [--serial S]           unplug a DAC\n"
           "  state stopped|ready|prepared|running|error|<n> [--serial S]\n"
           "  rate <Hz> [--serial S]        set the sample rate\n"
           "  signal pcm|dsd [--serial S]   set the signal type\n"
           "  fault fail <selector> <n> [--status CODE] [--serial S]\n"
           "                                fail the next n calls of a selector\n"
           "  fault busy <n> [--serial S]   answer the status poll 255 n times\n"
           "  fault unplug-at <block> [--serial S]\n"
           "                                unplug at that block of the next transfer\n"
           "  fault unplug-after <n> [--serial S]\n"
           "                                unplug right after answering the nth update\n"
           "                                message (commands and data bytes; 49,166 in all)\n"
           "  fault alternate-firmware on [0xNN 0xNN] | off [--serial S]\n"
           "                                alternate the firmware answers\n"
           "  fault clear                   clear every fault\n"
           "  status                        show each DAC\n"
           "  transcript FILE|off           log every call received as JSON lines\n"
           "  help, --help, -h              show this help\n"
           "  --version                     show the version\n"
           "\n"
           "Without --serial a command acts on the one DAC plugged in. --endpoint is for\n"
           "tests; the service normally listens at the user's fixed endpoint.\n";
}

std::string SimCommandLine::FirmwareText(std::uint8_t version)
{
    // These bytes have no version text. 0xFF is, for example, what the DAC answers while
    // rebooting.
    if (version == 0x00 || version == 0xEE || version == 0xFF)
        return "-.-.-";
    // The high nibble is the major number, and the low nibble is split into two decimal digits:
    // 0x14 gives 1.0.4 and 0x1C gives 1.1.2.
    return std::to_string(version >> 4) + "." + std::to_string((version & 0xF) / 10) + "." +
           std::to_string((version & 0xF) % 10);
}

bool SimCommandLine::Parse(const std::vector<std::string>& args, Command& command,
                           std::string& error)
{
    // Reset so that a reused Command carries nothing over from an earlier parse.
    command = Command{};
    std::size_t first = 0;
    // --endpoint is recognised only as the very first argument.
    if (!args.empty() && args[0] == "--endpoint")
    {
        // The value must begin with '/'; a missing or empty value fails too.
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
    // Control is the default kind; help, version and serve replace it below.
    command.kind = Command::Kind::Control;
    if (name == "help" || name == "--help" || name == "-h")
    {
        command.kind = Command::Kind::Help;
        return true;
    }
    if (name == "--version")
    {
        command.kind = Command::Kind::Version;
        return true;
    }
    if (name == "fault")
        return ParseFault(args, first + 1, request, error);

    // Commands with no entry here (stop, status, transcript) allow no option, so any --option is
    // reported as unknown.
    std::vector<std::string> allowed;
    if (name == "plug")
        allowed = {"--serial", "--firmware", "--driver-version"};
    else if (name == "unplug" || name == "state" || name == "rate" || name == "signal")
        allowed = {"--serial"};
    Options options;
    if (name == "serve")
    {
        command.kind = Command::Kind::Serve;
        // serve takes --daemon at most once and nothing else; a second --daemon is an error.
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
            // The firmware is a raw version byte in decimal or 0x form: 20 and 0x14 both mean
            // 1.0.4.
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
    if (name == "unplug")
    {
        request.op = P::OpUnplug;
        return ExpectPositional(options, 0, name, error);
    }
    if (name == "state")
    {
        request.op = P::OpSetState;
        if (!ExpectPositional(options, 1, name, error))
            return false;
        const std::string& text = options.positional[0];
        // A state name is tried first. Otherwise any 32-bit number passes, such as "7" for a
        // status that no name covers.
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
        // Decimal only, so "0x10" is rejected rather than read as 16 Hz.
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
        // pcm becomes 0 and dsd becomes 1, matching the signal types that command 87 reports.
        request.value = text == "dsd" ? 1 : 0;
        return true;
    }
    if (name == "transcript")
    {
        request.op = P::OpTranscript;
        if (!ExpectPositional(options, 1, name, error))
            return false;
        const std::string& text = options.positional[0];
        // "off" sends the request with request.text left empty.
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
            // A relative path is joined to this process's working folder; a daemon's own folder is
            // "/".
            request.text = std::string(cwd) + "/" + text;
        }
        return true;
    }
    error = "unknown command '" + name + "'";
    return false;
}

std::string SimCommandLine::FormatStatus(const std::vector<SimControlProtocol::DacReport>& dacs)
{
    if (dacs.empty())
        return "no DAC\n";
    std::ostringstream out;
    for (const auto& dac : dacs)
    {
        const DacStatus& s = dac.status;
        char ids[16];
        // Vendor and product IDs print as four lowercase hex digits each, such as 3a7c:0233.
        std::snprintf(ids, sizeof(ids), "%04x:%04x", s.vendorId, s.productId);
        out << s.serial << "  " << (s.plugged ? "plugged in" : "unplugged") << "  "
            << dac.vendorName << " / " << dac.productName << "  " << ids << "\n";
        out << "  state     " << StateText(s.streamingStatus) << "\n";
        out << "  rate      " << s.sampleRate << " Hz, " << (s.signalType ? "DSD" : "PCM") << "\n";
        // Shows the version of the image the DAC runs and, apart from it, what command 98 answers
        // now; these differ while the DAC reboots.
        out << "  firmware  " << FirmwareText(s.firmwareVersion) << " (" << Hex(s.firmwareVersion)
            << "), answers " << Hex(s.reportedFirmware) << "\n";
        out << "  driver    " << int(dac.driverVersion[0]) << "." << int(dac.driverVersion[1])
            << "." << int(dac.driverVersion[2]) << "\n";
        out << "  update    " << ToString(s.lastOutcome);
        // Block progress appears only while an update runs.
        if (s.lastOutcome == UpdateOutcome::InProgress)
            out << ", " << ToString(s.phase) << ", " << s.blocksReceived << " of "
                << kFirmwareBlockCount << " blocks";
        // A committed image waiting for a re-plug is shown whatever the outcome line says.
        if (s.phase == UpdatePhase::AwaitingReplug)
            out << ", the new image runs after the DAC is plugged in again";
        if (!s.lastOutcomeDetail.empty())
            out << " (" << s.lastOutcomeDetail << ")";
        out << "\n";
    }
    return out.str();
}

int SimCommandLine::Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Command command;
    std::string error;
    if (!Parse(args, command, error))
    {
        // Every parse error prints the message and then the usage text on err, and exits with
        // kExitUsage.
        err << "vuxa-dac-sim: " << error << "\n" << Usage();
        return kExitUsage;
    }
    if (command.kind == Command::Kind::Help)
    {
        out << Usage();
        return kExitOk;
    }
    if (command.kind == Command::Kind::Version)
    {
        // The project's one version, which the updater's title shows too.
        out << "vuxa-dac-sim " << JUCE_APPLICATION_VERSION_STRING << "\n";
        return kExitOk;
    }
    if (command.kind == Command::Kind::Serve)
        return Serve(command, out, err);

    // Without --endpoint, the client uses the current user's fixed endpoint, as Serve does.
    const platform::ServiceEndpoint endpoint = command.endpoint.empty()
                                                   ? platform::ServiceEndpoint::ForCurrentUser()
                                                   : platform::ServiceEndpoint(command.endpoint);
    SimControlClient client;
    // A failed connect and a failed send can both mean the service exists but did not answer in
    // time. WasBusy separates that case from there being no service.
    const auto busy = [&]
    {
        err << "vuxa-dac-sim: the service is busy: it runs at " << endpoint.SocketPath()
            << " but did not answer in time; try again later\n";
        return kExitFailed;
    };
    if (!client.Connect(endpoint, error))
    {
        if (client.WasBusy())
            return busy();
        err << "vuxa-dac-sim: no service is running at " << endpoint.SocketPath() << " (" << error
            << "); start it with 'vuxa-dac-sim serve --daemon'\n";
        return kExitFailed;
    }
    SimControlProtocol::Reply reply;
    if (!client.Send(command.request, reply, error))
    {
        if (client.WasBusy())
            return busy();
        err << "vuxa-dac-sim: " << error << "\n";
        return kExitFailed;
    }
    // The service answered but refused the request; its message says why.
    if (!reply.ok)
    {
        err << "vuxa-dac-sim: " << reply.message << "\n";
        return kExitFailed;
    }
    // status prints the formatted table of DACs; every other command prints the service's message.
    if (command.request.op == P::OpStatus)
        out << FormatStatus(reply.dacs);
    else
        out << reply.message << "\n";
    // After stop, the command waits for the service to close the connection, with a limit of
    // 10000, and fails if it does not.
    if (command.request.op == P::OpStop && !client.WaitUntilClosed(10000))
    {
        err << "vuxa-dac-sim: the service did not stop in time\n";
        return kExitFailed;
    }
    return kExitOk;
}

void SimCommandLine::Detach(int& keep)
{
    ::setsid(); // a new session, without a controlling terminal
    // Working from "/", the daemon keeps none of the caller's folders in use.
    if (::chdir("/") != 0)
    {
        // Keep going: the folder only matters for relative paths, which are resolved by
        // the command line.
    }
    // Out of the standard streams' way first: the caller may have started us without them.
    const int moved = ::fcntl(keep, F_DUPFD_CLOEXEC, 3);
    // If keep was 0, 1 or 2, its copy at 3 or above survives the dup2 calls onto the standard
    // streams below. If the copy fails, keep stays as it was.
    if (moved >= 0 && moved != keep)
    {
        ::close(keep);
        keep = moved;
    }
    // The standard streams are pointed at /dev/null, so later writes to them go nowhere and reads
    // see end of file.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0)
    {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // null is closed only when it is above 2; otherwise open returned one of the standard
        // streams themselves.
        if (null > 2)
            ::close(null);
    }
    // Nothing else inherited stays open (a pipe of the caller would never see its end).
    if (keep != 3)
    {
        ::dup2(keep, 3);
        ::close(keep);
        // keep ends up at descriptor 3, so closing from 4 upward leaves only 0 to 3 open.
        keep = 3;
    }
    // If close_range fails, each descriptor is closed in turn up to the open-file limit, or up to
    // 1024 when the limit is unknown.
    if (::close_range(4, ~0u, 0) != 0)
    {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 4; fd < (limit > 0 ? limit : 1024); ++fd)
            ::close(static_cast<int>(fd));
    }
}

int SimCommandLine::Serve(const Command& command, std::ostream& out, std::ostream& err)
{
    const platform::ServiceEndpoint endpoint = command.endpoint.empty()
                                                   ? platform::ServiceEndpoint::ForCurrentUser()
                                                   : platform::ServiceEndpoint(command.endpoint);
    // The pipe from the daemon child to the waiting parent; both ends stay -1 when not
    // daemonising.
    int ready[2] = {-1, -1};
    if (command.daemon)
    {
        // The parent returns once the child serves (or tells why it cannot), so that the
        // next command finds the service.
        if (::pipe2(ready, O_CLOEXEC) != 0)
        {
            err << "vuxa-dac-sim: cannot start: no pipe\n";
            return kExitFailed;
        }
        const pid_t child = ::fork();
        if (child < 0)
        {
            err << "vuxa-dac-sim: cannot start: fork failed\n";
            return kExitFailed;
        }
        // The parent branch. Closing its own write end lets read return end of file once the
        // child's copy closes too.
        if (child > 0)
        {
            ::close(ready[1]);
            std::string message;
            char buffer[256];
            ssize_t got = 0;
            // Reads until the child closes its end after writing "ok" or its error, or when it
            // exits; reads cut short by a signal are retried.
            while ((got = ::read(ready[0], buffer, sizeof(buffer))) > 0 ||
                   (got < 0 && errno == EINTR))
                if (got > 0)
                    message.append(buffer, static_cast<std::size_t>(got));
            ::close(ready[0]);
            // Success is a message that starts with "ok". Anything else is the child's error text,
            // or nothing if the child ended before writing.
            if (message.rfind("ok", 0) == 0)
            {
                out << "serving at " << endpoint.SocketPath() << " (pid " << child << ")\n";
                return kExitOk;
            }
            err << "vuxa-dac-sim: " << (message.empty() ? "the service failed to start" : message)
                << "\n";
            return kExitFailed;
        }
        ::close(ready[0]);
        // The child detaches and keeps its write end, now as descriptor 3, to report the start
        // below.
        Detach(ready[1]);
    }

    // Signals end the service through the waiting thread below, not asynchronously.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // Blocked before the service starts any thread, so threads made later inherit the mask and
    // these signals reach only the sigwait below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, a write to a closed socket returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    auto kernel = std::make_shared<SimKernel>();
    kernel->SetCallLogLimit(0); // nobody reads it here; the transcript sees every call
    SimService::Options options;
    options.endpoint = endpoint;
    SimService service(kernel, options);
    std::string error;
    const bool started = service.Start(error);
    if (command.daemon)
    {
        // The parent waits for exactly this: "ok", or the error that Start gave.
        const std::string message = started ? "ok" : error;
        if (::write(ready[1], message.data(), message.size()) < 0)
        {
            // The parent is gone; nothing to tell.
        }
        ::close(ready[1]);
    }
    if (!started)
    {
        err << "vuxa-dac-sim: " << error << "\n";
        return kExitFailed;
    }
    if (!command.daemon)
        out << "serving at " << endpoint.SocketPath() << std::endl;

    // This thread waits for SIGINT, SIGTERM or SIGHUP and then asks the service to stop. It is
    // detached, not joined, so it is left waiting if the stop comes from elsewhere.
    std::thread(
        [&service, stopSignals]
        {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            service.RequestStop();
        })
        .detach();
    // Blocks until a signal or the service itself requests a stop; Stop then runs on this thread.
    service.WaitUntilStopRequested();
    service.Stop();
    return kExitOk;
}

} // namespace sim
