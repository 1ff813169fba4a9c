/*
 * Turns the argument list into a SimCommandLine::Command. ParseInto takes an optional leading
 * --endpoint, picks the command by its first word and hands the rest to a per-command parser that
 * fills the shared Request's op and values. SplitOptions separates the --name value pairs a
 * command allows from its positional words, and ExpectPositional then checks how many positional
 * words are left. Numbers go through ParseNumber, and names go through the two NamedValue tables,
 * which StateName also reads backwards. Every rejection is an Invalid error with text for the
 * user, except a working folder that transcript cannot read.
 */
#include "simservice/SimCommandParser.h"

#include "platform/Status.h"
#include "protocol/DacProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <limits.h>
#include <map>
#include <sstream>
#include <unistd.h>

namespace sim
{

namespace
{
using P = SimControlProtocol;
using platform::Error;
using platform::Expected;

// Every argument mistake is reported as an Invalid error whose text is shown to the user as it
// stands.
Error UsageError(std::string text)
{
    return platform::Fail(Error::Kind::Invalid, std::move(text));
}

// A value by the name the command line takes and shows: one table per kind of value, read
// both ways.
struct NamedValue
{
    const char* name;
    std::uint32_t value;
};

// The streaming states, in the order of their values.
constexpr NamedValue kStateNames[] = {{"stopped", protocol::kStreamingStopped},
                                      {"ready", protocol::kStreamingReady},
                                      {"prepared", protocol::kStreamingPrepared},
                                      {"running", protocol::kStreamingRunning},
                                      {"error", protocol::kStreamingError}};
// Signal values as sent in request.value: pcm is 0 and dsd is 1.
constexpr NamedValue kSignalNames[] = {{"pcm", 0}, {"dsd", 1}};

// The lookup compares names exactly and is case-sensitive; the first match wins, and an unknown
// name gives nullopt.
template <std::size_t N>
std::optional<std::uint32_t> ValueNamed(const NamedValue (&table)[N], const std::string& name)
{
    for (const NamedValue& entry : table)
        if (name == entry.name)
            return entry.value;
    return std::nullopt;
}

// The names as a choice is written, "a, b or c", with another choice last when one is given.
template <std::size_t N>
std::string Choices(const NamedValue (&table)[N], const char* other = nullptr)
{
    std::vector<std::string> choices;
    for (const NamedValue& entry : table)
        choices.emplace_back(entry.name);
    if (other != nullptr)
        choices.emplace_back(other);
    // The names are joined so that only the last pair uses "or": kStateNames with "a number" gives
    // "stopped, ready, prepared, running, error or a number", and kSignalNames alone gives "pcm or
    // dsd".
    std::string text = choices.front();
    for (std::size_t i = 1; i < choices.size(); ++i)
        text += (i + 1 < choices.size() ? ", " : " or ") + choices[i];
    return text;
}

// A whole decimal or 0x-hexadecimal number within [low, high].
bool ParseNumber(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long& value)
{
    // strtoull would also take leading white space and a sign.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // Only a 0x or 0X prefix followed by at least one more character counts as hexadecimal; "0x"
    // alone stays decimal and then fails on the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    // errno is cleared first because strtoull sets it only on overflow, so a value left over from
    // an earlier call would reject a good number.
    errno = 0;
    value = std::strtoull(hex ? text.c_str() + 2 : text.c_str(), &end, hex ? 16 : 10);
    // The number is accepted only when the whole text was used and the value lies in range: "0x14"
    // gives 20, "12abc" stops at the a and fails, and a value too large for unsigned long long
    // sets ERANGE and fails.
    return errno == 0 && end != nullptr && *end == '\0' && end != text.c_str() && value >= low &&
           value <= high;
}

// A number written in decimal digits only, within [low, high].
bool ParseDecimal(const std::string& text, unsigned long long low, unsigned long long high,
                  unsigned long long& value)
{
    // The digit check rejects the 0x form before ParseNumber could accept it, so "0x10" fails
    // while "16" passes.
    return text.find_first_not_of("0123456789") == std::string::npos &&
           ParseNumber(text, low, high, value);
}

bool ParseVersion(const std::string& text, std::array<std::uint8_t, 3>& version)
{
    std::stringstream parts(text);
    std::string part;
    std::size_t index = 0;
    while (std::getline(parts, part, '.'))
    {
        unsigned long long number = 0;
        // index >= 3 catches a fourth part before it would be written past the array; an empty
        // part fails inside ParseNumber.
        if (index >= 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            !ParseNumber(part, 0, 255, number))
            return false;
        version[index++] = static_cast<std::uint8_t>(number);
    }
    // getline yields no empty part after a trailing dot, so "1.2.3." would read as three parts;
    // the last-character check rejects it. An empty text stops at index == 3 before back() is
    // read.
    return index == 3 && text.back() != '.';
}

// The options a command allows, taken out of its arguments; the rest stay positional.
struct Options
{
    // Each option given, keyed by its full spelling such as "--serial", with the word that
    // followed it as its value.
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;
};

// Scans args from first on. args[first - 1] is the command word named in errors, so first must be
// at least 1.
Expected<Options> SplitOptions(const std::vector<std::string>& args, std::size_t first,
                               const std::vector<std::string>& allowed)
{
    Options options;
    for (std::size_t i = first; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        // Only words longer than "--" count as options; a bare "--" and single-dash words stay
        // positional.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0)
        {
            bool known = false;
            for (const std::string& name : allowed)
                known = known || name == arg;
            if (!known)
                return UsageError("unknown option " + arg + " for " + args[first - 1]);
            // An option needs a following word, and that word is always taken as its value even
            // when it begins with "--": "--serial --firmware" sets the serial to "--firmware".
            if (i + 1 >= args.size())
                return UsageError(arg + " needs a value");
            // A repeated option is refused rather than letting the later value win.
            if (options.values.count(arg) != 0)
                return UsageError(arg + " is given twice");
            options.values[arg] = args[++i];
        }
        else
        {
            options.positional.push_back(arg);
        }
    }
    return options;
}

// The options of a command, and its --serial (when given) checked into the request.
Expected<Options> SplitOptionsAndSerial(const std::vector<std::string>& args, std::size_t first,
                                        const std::vector<std::string>& allowed,
                                        P::Request& request)
{
    // Splitting errors pass through unchanged, and so does a command given without --serial, which
    // leaves request.serial as it was.
    Expected<Options> options = SplitOptions(args, first, allowed);
    if (!options || options->values.count("--serial") == 0)
        return options;
    request.serial = options->values["--serial"];
    // An empty value or one over 32 characters is refused; SimControl::Plug checks the same upper
    // bound.
    if (request.serial.empty() || request.serial.size() > 32)
        return UsageError("--serial takes 1 to 32 characters");
    return options;
}

// Requires exactly count positional words; when there are too many, the error quotes the first
// extra one, positional[count].
Expected<void> ExpectPositional(const Options& options, std::size_t count,
                                const std::string& command)
{
    if (options.positional.size() == count)
        return {};
    return UsageError(options.positional.size() < count
                          ? command + ": missing argument"
                          : command + ": unexpected argument '" + options.positional[count] + "'");
}

// Reads "fault fail <selector> <count> [--status N]" into OpFailCalls: value is the selector (0 to
// 255), value2 is the count (1 to 1000000), and status is platform::kStatusError unless --status
// replaces it.
Expected<void> ParseFailFault(Options& options, P::Request& request)
{
    if (auto counted = ExpectPositional(options, 2, "fault fail"); !counted)
        return counted;
    unsigned long long selector = 0;
    unsigned long long count = 0;
    if (!ParseNumber(options.positional[0], 0, 255, selector))
        return UsageError("fault fail: selector must be a number from 0 to 255, not '" +
                          options.positional[0] + "'");
    if (!ParseNumber(options.positional[1], 1, 1000000, count))
        return UsageError("fault fail: count must be a number from 1 to 1000000, not '" +
                          options.positional[1] + "'");
    request.op = P::OpFailCalls;
    request.value = static_cast<std::uint32_t>(selector);
    request.value2 = static_cast<std::uint32_t>(count);
    request.status = static_cast<std::uint32_t>(platform::kStatusError);
    if (options.values.count("--status"))
    {
        unsigned long long status = 0;
        // --status may be any 32-bit value except zero, in decimal or 0x form; "--status 0x10"
        // sets 16.
        if (!ParseNumber(options.values["--status"], 1, 0xFFFFFFFFull, status))
            return UsageError("fault fail: --status must be a non-zero 32-bit number");
        request.status = static_cast<std::uint32_t>(status);
    }
    return {};
}

// busy, unplug-at and unplug-after: one count (or block) each.
Expected<void> ParseCountedFault(const std::string& kind, const Options& options,
                                 P::Request& request)
{
    if (auto counted = ExpectPositional(options, 1, "fault " + kind); !counted)
        return counted;
    // 49,166 update messages make a whole update.
    const unsigned long long high = kind == "unplug-at" ? protocol::kFirmwareBlockCount : 1000000;
    unsigned long long number = 0;
    // unplug-at takes a block number up to protocol::kFirmwareBlockCount, while busy and
    // unplug-after take a count up to 1000000; the error says block or count to match.
    if (!ParseNumber(options.positional[0], 1, high, number))
        return UsageError("fault " + kind + ": " + (kind == "unplug-at" ? "block" : "count") +
                          " must be a number from 1 to " + std::to_string(high) + ", not '" +
                          options.positional[0] + "'");
    // ParseFault calls this only for the three kinds above, so a kind that is neither busy nor
    // unplug-at is unplug-after.
    request.op = kind == "busy"        ? P::OpBusyPoll
                 : kind == "unplug-at" ? P::OpUnplugAtBlock
                                       : P::OpUnplugAfter;
    request.value = static_cast<std::uint32_t>(number);
    return {};
}

// The op is set before any check. "off" leaves flag as it was, "on" sets flag so the service
// alternates around the DAC's own firmware byte, and "on A B" also sets flag2 and puts the two
// bytes in value and value2.
Expected<void> ParseAlternateFirmware(const Options& options, P::Request& request)
{
    request.op = P::OpAlternateFirmware;
    const auto& pos = options.positional;
    if (pos.size() == 1 && pos[0] == "off")
        return {};
    // Any other shape, such as an empty list or "on" with a single byte, gets the same usage
    // message.
    if (pos.empty() || pos[0] != "on" || (pos.size() != 1 && pos.size() != 3))
        return UsageError("fault alternate-firmware: use 'on', 'on <0xNN> <0xNN>' or 'off'");
    request.flag = true;
    if (pos.size() == 3)
    {
        unsigned long long first = 0;
        unsigned long long second = 0;
        if (!ParseNumber(pos[1], 0, 255, first) || !ParseNumber(pos[2], 0, 255, second))
            return UsageError("fault alternate-firmware: answers must be bytes such as 0x14");
        request.flag2 = true;
        request.value = static_cast<std::uint32_t>(first);
        request.value2 = static_cast<std::uint32_t>(second);
    }
    return {};
}

// Dispatches "fault <kind> ...": the kind word sits at args[first] and its options start after it.
// Every kind accepts --serial except clear, which takes no option at all, and only fail also
// accepts --status.
Expected<void> ParseFault(const std::vector<std::string>& args, std::size_t first,
                          P::Request& request)
{
    if (first >= args.size())
        return UsageError("fault: say which (fail, busy, unplug-at, unplug-after, "
                          "alternate-firmware, keep-old-firmware, clear)");
    const std::string kind = args[first];
    std::vector<std::string> allowed{"--serial"};
    if (kind == "fail")
        allowed.push_back("--status");
    else if (kind == "clear")
        allowed.clear();
    // Options are split and --serial is checked before the kind is known to be valid, so an
    // unknown kind given with a bad option reports the option error first.
    Expected<Options> options = SplitOptionsAndSerial(args, first + 1, allowed, request);
    if (!options)
        return options.error();
    if (kind == "fail")
        return ParseFailFault(*options, request);
    if (kind == "busy" || kind == "unplug-at" || kind == "unplug-after")
        return ParseCountedFault(kind, *options, request);
    if (kind == "alternate-firmware")
        return ParseAlternateFirmware(*options, request);
    if (kind == "keep-old-firmware")
    {
        request.op = P::OpKeepOldFirmware;
        return ExpectPositional(*options, 0, "fault keep-old-firmware");
    }
    if (kind == "clear")
    {
        request.op = P::OpClearFaults;
        return ExpectPositional(*options, 0, "fault clear");
    }
    return UsageError("fault: unknown fault '" + kind + "'");
}

// --firmware is one byte in decimal or 0x form (0x14 and 20 are the same), and --driver-version
// goes through ParseVersion into request.driverVersion; the has flags tell the service which of
// the two were given.
Expected<void> ParsePlug(Options& options, P::Request& request)
{
    request.op = P::OpPlug;
    if (options.values.count("--firmware"))
    {
        const std::string& text = options.values["--firmware"];
        unsigned long long number = 0;
        if (!ParseNumber(text, 0, 255, number))
            return UsageError("plug: --firmware takes a byte such as 0x14 (1.0.4), not '" + text +
                              "'");
        request.hasFirmware = true;
        request.firmware = static_cast<std::uint8_t>(number);
    }
    if (options.values.count("--driver-version"))
    {
        const std::string& text = options.values["--driver-version"];
        if (!ParseVersion(text, request.driverVersion))
            return UsageError("plug: --driver-version takes A.B.C with numbers 0-255, not '" +
                              text + "'");
        request.hasDriverVersion = true;
    }
    // Positional words are checked last, so a bad option value is reported before an unexpected
    // word.
    return ExpectPositional(options, 0, "plug");
}

// state, rate and signal: the one value each sets.
Expected<void> ParseSetting(const std::string& name, const Options& options, P::Request& request)
{
    // Each setting takes exactly one positional word; name also starts every message.
    if (auto counted = ExpectPositional(options, 1, name); !counted)
        return counted;
    const std::string& text = options.positional[0];
    unsigned long long number = 0;
    if (name == "state")
    {
        request.op = P::OpSetState;
        // A state may be a name from kStateNames or any 32-bit number, so a number outside the
        // table, such as 7, still reaches the service.
        if (const auto state = ValueNamed(kStateNames, text))
            request.value = *state;
        else if (ParseNumber(text, 0, 0xFFFFFFFFull, number))
            request.value = static_cast<std::uint32_t>(number);
        else
            return UsageError("state: use " + Choices(kStateNames, "a number") + ", not '" + text +
                              "'");
        return {};
    }
    if (name == "rate")
    {
        request.op = P::OpSetRate;
        // The rate must be plain decimal and at least 1: "44100" passes, while hex, 0 or a signed
        // number fail.
        if (!ParseDecimal(text, 1, 0xFFFFFFFFull, number))
            return UsageError("rate: give the sample rate in Hz, e.g. 44100, not '" + text + "'");
        request.value = static_cast<std::uint32_t>(number);
        return {};
    }
    // Only state, rate and signal reach this method, so the name left here is signal, which
    // accepts just its two names and no numbers.
    request.op = P::OpSetSignal;
    const auto signal = ValueNamed(kSignalNames, text);
    if (!signal)
        return UsageError("signal: use " + Choices(kSignalNames) + ", not '" + text + "'");
    request.value = *signal;
    return {};
}

Expected<void> ParseTranscript(const Options& options, P::Request& request)
{
    // The op is set before counting, so even a refused transcript request carries OpTranscript.
    // "off" leaves request.text untouched, and the service treats an empty text as off.
    request.op = P::OpTranscript;
    if (auto counted = ExpectPositional(options, 1, "transcript"); !counted)
        return counted;
    const std::string& text = options.positional[0];
    if (text == "off")
        return {};
    // An absolute path is sent as given. On an empty word text[0] reads the terminating null, so
    // "" falls through to the relative case.
    if (text[0] == '/')
    {
        request.text = text;
        return {};
    }
    // The service does not share the caller's working folder.
    char cwd[PATH_MAX];
    // A relative path is joined to the caller's working folder: run from /tmp, "calls.log" is sent
    // as "/tmp/calls.log". If getcwd fails, the result is a Failed error, not a usage error.
    if (::getcwd(cwd, sizeof(cwd)) == nullptr)
        return platform::Fail(Error::Kind::Failed, "transcript: cannot resolve " + text);
    request.text = std::string(cwd) + "/" + text;
    return {};
}

// Fills command in place; Parse discards it when this returns an error, so fields that were only
// partly set never reach the caller.
Expected<void> ParseInto(const std::vector<std::string>& args, SimCommandLine::Command& command)
{
    using Kind = SimCommandLine::Command::Kind;
    std::size_t first = 0;
    // --endpoint is recognised only as the very first argument, and its value must start with "/";
    // the command word then sits at index 2.
    if (!args.empty() && args[0] == "--endpoint")
    {
        if (args.size() < 2 || args[1].empty() || args[1][0] != '/')
            return UsageError("--endpoint needs an absolute socket path");
        command.endpoint = args[1];
        first = 2;
    }
    if (first >= args.size())
        return UsageError("no command given");
    const std::string name = args[first];
    P::Request& request = command.request;
    // Control is the default for every word not handled just below, including unknown words, which
    // end in an error.
    command.kind = Kind::Control;
    if (name == "help" || name == "--help" || name == "-h")
    {
        command.kind = Kind::Help;
        return {};
    }
    if (name == "--version")
    {
        command.kind = Kind::Version;
        return {};
    }
    if (name == "fault")
        return ParseFault(args, first + 1, request);
    if (name == "serve")
    {
        command.kind = Kind::Serve;
        for (std::size_t i = first + 1; i < args.size(); ++i)
        {
            // serve takes nothing but a single --daemon; a second --daemon or any other word is
            // refused.
            if (args[i] != "--daemon" || command.daemon)
                return UsageError("serve: unexpected argument '" + args[i] + "'");
            command.daemon = true;
        }
        return {};
    }

    // Commands left without a list here, such as stop, status and transcript, reject every
    // --option; an unknown command given an option fails on that option before its name is
    // reported.
    std::vector<std::string> allowed;
    if (name == "plug")
        allowed = {"--serial", "--firmware", "--driver-version"};
    else if (name == "unplug" || name == "replug" || name == "state" || name == "rate" ||
             name == "signal")
        allowed = {"--serial"};
    Expected<Options> options = SplitOptionsAndSerial(args, first + 1, allowed, request);
    if (!options)
        return options.error();
    if (name == "stop" || name == "status")
    {
        request.op = name == "stop" ? P::OpStop : P::OpStatus;
        return ExpectPositional(*options, 0, name);
    }
    if (name == "plug")
        return ParsePlug(*options, request);
    if (name == "unplug" || name == "replug")
    {
        request.op = name == "unplug" ? P::OpUnplug : P::OpReplug;
        return ExpectPositional(*options, 0, name);
    }
    if (name == "state" || name == "rate" || name == "signal")
        return ParseSetting(name, *options, request);
    if (name == "transcript")
        return ParseTranscript(*options, request);
    return UsageError("unknown command '" + name + "'");
}
} // namespace

// A fresh Command on each call keeps values from one parse out of the next.
Expected<SimCommandLine::Command> SimCommandParser::Parse(const std::vector<std::string>& args)
{
    SimCommandLine::Command command;
    if (const auto parsed = ParseInto(args, command); !parsed)
        return parsed.error();
    return command;
}

// Returns the name of the first kStateNames entry whose value equals state, and nullopt for a
// state that can only be given as a number.
std::optional<std::string> SimCommandParser::StateName(std::uint32_t state)
{
    for (const NamedValue& entry : kStateNames)
        if (entry.value == state)
            return std::string(entry.name);
    return std::nullopt;
}

} // namespace sim
