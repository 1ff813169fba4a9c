/*
 * Turns a command line without the program name into a Command, or into a usage error of kind
 * Invalid, and supplies the help text for each command. Parse reads the first word as a lone flag
 * or a command word, then walks the remaining words once with a fresh OptionReader per word; the
 * reader shares the loop index, so an option that takes the next word moves the walk past it. Each
 * command accepts its own set of options, and the first error ends parsing. A --help anywhere
 * turns the result into help for the command, but only after every word has been checked.
 */
#include "cli/CtlArguments.h"

#include "update/SystemUpdateFlow.h"

#include <optional>
#include <utility>

namespace
{
using Kind = CtlArguments::Kind;

// Only the five command words; --help, -h and --version are handled by Parse before this is asked.
std::optional<Kind> CommandNamed(const std::string& name)
{
    if (name == "info")
        return Kind::Info;
    if (name == "update")
        return Kind::Update;
    if (name == "watch")
        return Kind::Watch;
    if (name == "history")
        return Kind::History;
    if (name == "help")
        return Kind::Help;
    return std::nullopt;
}

// Appended to every help text, so each command's help ends with the same exit statuses.
const char* const kExitStatus =
    "Exit status (every command): 0 done (also when there was nothing to write); 1 the\n"
    "update ran and failed (the DAC keeps its old firmware); 2 usage; 3 no DAC, or the\n"
    "driver service cannot be reached; 4 the DAC is busy (audio playing, another program\n"
    "updating it, new firmware waiting for the DAC to be plugged in again); 5 the system\n"
    "file is missing, invalid or damaged; 6 the system file is older than the DAC's\n"
    "firmware; 7 the update journal cannot be read; 8 the computer runs on a battery below\n"
    "10 % (nothing was written).\n";
// Breaks the build when the threshold changes while the help texts still say 10 %.
static_assert(SystemUpdateFlow::LowBatteryPercent == 10.0, "the help names the threshold");

// Upper bound for --wait-replug in seconds; its four digits also match the length check in Parse.
constexpr int ReplugWaitLimit = 3600;

// One option of a command, with or without a value ("--serial S" or "--serial=S"). A value
// that is missing or empty is kept as the reader's error.
class OptionReader
{
public:
    // at is the caller's loop index, held by reference, so taking a value moves the caller
    // forward.
    OptionReader(const std::vector<std::string>& args, std::size_t& at) : m_args(args), m_at(at) {}

    // True when args[at] is the flag.
    bool Match(const std::string& name) const { return m_args[m_at] == name; }

    // True when args[at] is the option; its value goes to value.
    bool Match(const std::string& name, std::string& value)
    {
        // '--serial S' takes the next word whatever it is, even another option; '--serial' as the
        // last word gives an empty value; '--serial=S' takes the text after '=', so --file=a.bin
        // gives 'a.bin'.
        const std::string& arg = m_args[m_at];
        if (arg == name && m_at + 1 < m_args.size())
            value = m_args[++m_at];
        else if (arg == name)
            value.clear();
        else if (arg.rfind(name + "=", 0) == 0)
            value = arg.substr(name.size() + 1);
        else
            return false;
        // A match with an empty value still counts as a match, so no later branch reports the word
        // as unknown; the error is left for the caller.
        if (value.empty())
            m_error = "option '" + name + "' needs a value";
        return true;
    }

    const std::string& Error() const { return m_error; }

private:
    const std::vector<std::string>& m_args;
    std::size_t& m_at;
    std::string m_error;
};

// Every usage error is a failure of kind Invalid carrying its message.
platform::Error UsageError(std::string text)
{
    return platform::Fail(platform::Error::Kind::Invalid, std::move(text));
}
} // namespace

platform::Expected<CtlArguments::Command> CtlArguments::Parse(const std::vector<std::string>& args)
{
    Command command;
    if (args.empty())
        return UsageError("no command given");
    const std::string& first = args[0];
    // These three stand alone: any word after them is a usage error; --help and -h leave kind at
    // Command's default.
    if (first == "--help" || first == "-h" || first == "--version")
    {
        if (args.size() > 1)
            return UsageError("unexpected argument '" + args[1] + "'");
        if (first == "--version")
            command.kind = Kind::Version;
        return command;
    }
    const std::optional<Kind> kind = CommandNamed(first);
    if (!kind)
        return UsageError(first.rfind("-", 0) == 0 ? "unknown option '" + first + "'"
                                                   : "unknown command '" + first + "'");
    command.kind = *kind;

    if (*kind == Kind::Help)
    {
        // help takes at most one word, which must be a command name, so 'help help' is accepted.
        if (args.size() > 2)
            return UsageError("unexpected argument '" + args[2] + "'");
        if (args.size() == 2)
        {
            const std::optional<Kind> topic = CommandNamed(args[1]);
            if (!topic)
                return UsageError("no help for '" + args[1] + "': not a command");
            command.helpFor = *topic;
        }
        return command;
    }

    bool help = false;
    bool waitGiven = false;
    std::string waitText;
    for (std::size_t at = 1; at < args.size(); ++at)
    {
        OptionReader option(args, at);
        // The accepted options depend on the command: --json for all four, --serial for update and
        // history, the rest for update only.
        const bool isUpdate = *kind == Kind::Update;
        const bool takesJson =
            isUpdate || *kind == Kind::Info || *kind == Kind::Watch || *kind == Kind::History;
        const bool takesSerial = isUpdate || *kind == Kind::History;
        std::string error;
        // The first branch that matches takes the word; each Match with a value has already stored
        // it, so those branches need no body.
        if (option.Match("--help") || option.Match("-h"))
            help = true;
        else if (takesJson && option.Match("--json"))
            command.json = true;
        else if (isUpdate && (option.Match("--yes") || option.Match("-y")))
            command.yes = true;
        else if (isUpdate && option.Match("--dry-run"))
            command.dryRun = true;
        else if (isUpdate && option.Match("--allow-reinstall"))
            command.allowReinstall = true;
        else if (isUpdate && option.Match("--allow-older"))
            command.allowOlder = true;
        else if (isUpdate && option.Match("--ignore-power"))
            command.ignorePower = true;
        else if (takesSerial && option.Match("--serial", command.serial))
        {
        }
        else if (isUpdate && option.Match("--file", command.file))
        {
        }
        else if (isUpdate && (option.Match("--wait-replug", waitText) || option.Match("--no-wait")))
        {
            // Returned before the number checks: a missing or empty value leaves waitText empty,
            // which passes the digit and length tests and would reach std::stoi, which throws on
            // an empty string.
            if (!option.Error().empty())
                return UsageError(option.Error());
            // A second --wait-replug or --no-wait is an error, reported at the end of this pass.
            if (waitGiven)
                error = "give one of --wait-replug and --no-wait, once";
            waitGiven = true;
            if (args[at] == "--no-wait")
                command.waitReplugSeconds = 0;
            else if (waitText.find_first_not_of("0123456789") != std::string::npos ||
                     waitText.size() > 4 || std::stoi(waitText) > ReplugWaitLimit)
                error = "option '--wait-replug' takes a number of seconds from 0 to " +
                        std::to_string(ReplugWaitLimit) + ", not '" + waitText + "'";
            else
                command.waitReplugSeconds = std::stoi(waitText);
        }
        else if (args[at].rfind("-", 0) == 0 && args[at].size() > 1)
            error = "unknown option '" + args[at] + "' for '" + first + "'";
        else
            error = "unexpected argument '" + args[at] + "'";
        // The branch's own error is reported before the reader's.
        if (error.empty())
            error = option.Error();
        if (!error.empty())
            return UsageError(error);
    }
    // Applied only after every word passed, so 'update --bogus --help' is still a usage error.
    if (help)
    {
        // The help shown is for the command the flag followed: 'history --help' gives helpFor
        // History.
        command.helpFor = command.kind;
        command.kind = Kind::Help;
    }
    return command;
}

std::string CtlArguments::Usage(Kind kind)
{
    switch (kind)
    {
    case Kind::Info:
        return std::string(
                   "usage: vuxa-zp33ctl info [--json]\n"
                   "\n"
                   "Show the driver version and, for each DAC present, its serial, firmware\n"
                   "version, streaming state, sample rate and signal type, and whether the\n"
                   "shipped system file is newer than its firmware.\n"
                   "\n"
                   "  --json        one JSON object on standard output (see the manual)\n"
                   "  -h, --help    show this help\n"
                   "\n") +
               kExitStatus;
    // The update text names the 10 % threshold that the static_assert above ties to
    // SystemUpdateFlow.
    case Kind::Update:
        return std::string(
                   "usage: vuxa-zp33ctl update [--yes] [--serial S] [--file PATH]\n"
                   "                           [--allow-reinstall] [--allow-older] [--dry-run]\n"
                   "                           [--ignore-power]\n"
                   "                           [--wait-replug SECONDS | --no-wait] [--json]\n"
                   "\n"
                   "Write the system file into the DAC's firmware, as the updater window's\n"
                   "Update button does: only while the DAC is stopped or ready, for at least\n"
                   "34 seconds; then reconnect the DAC. Nothing is written while another\n"
                   "program updates the DAC, while the DAC waits to be plugged in again for\n"
                   "new firmware, when it already runs the file's version, when the file is\n"
                   "older, when the shipped file is damaged, or when the computer runs on a\n"
                   "battery below 10 %. A file given with --file is shown with its SHA-256.\n"
                   "Ctrl-C, SIGTERM and SIGHUP do not interrupt a running update: it\n"
                   "finishes first. After the write it waits for the DAC to be plugged in\n"
                   "again and reads its firmware: exit status 0 when it runs the new firmware,\n"
                   "1 when it came back on its old one; 0 when it was not plugged in again in\n"
                   "time or the wait was ended (Ctrl-C): the check is then left pending, and\n"
                   "the next command that sees the DAC settles it.\n"
                   "\n"
                   "  -y, --yes           do not ask for confirmation (needed when standard\n"
                   "                      input is not a terminal, also with --json)\n"
                   "  --serial S          the DAC to update when more than one is present\n"
                   "  --file PATH         this system file instead of the shipped one\n"
                   "  --allow-reinstall   write the file even when the DAC runs its version\n"
                   "  --allow-older       write the file even when it is older than the\n"
                   "                      DAC's firmware\n"
                   "  --ignore-power      write the file even on a battery below 10 %\n"
                   "  --dry-run           decide everything, write nothing\n"
                   "  --wait-replug SECONDS\n"
                   "                      wait this long for the re-plug (default: 60 when a\n"
                   "                      person is at the terminal; else no wait)\n"
                   "  --no-wait           do not wait for the re-plug\n"
                   "  --json              JSON lines on standard output (see the manual)\n"
                   "  -h, --help          show this help\n"
                   "\n") +
               kExitStatus;
    case Kind::Watch:
        return std::string("usage: vuxa-zp33ctl watch [--json]\n"
                           "\n"
                           "Print a line for each DAC present, then one for each change (a DAC\n"
                           "plugged in or out, its streaming state, sample rate or firmware\n"
                           "version) until interrupted (Ctrl-C: exit status 0).\n"
                           "\n"
                           "  --json        one JSON object a line (see the manual)\n"
                           "  -h, --help    show this help\n"
                           "\n") +
               kExitStatus;
    case Kind::History:
        return std::string(
                   "usage: vuxa-zp33ctl history [--json] [--serial S]\n"
                   "\n"
                   "Show the firmware updates recorded in the update journal, newest first: when,\n"
                   "which program, which DAC, from and to which version, and how each ended.\n"
                   "An update whose program ended during the write is shown as interrupted.\n"
                   "\n"
                   "  --json        one JSON object on standard output (see the manual)\n"
                   "  --serial S    only the updates of this DAC\n"
                   "  -h, --help    show this help\n"
                   "\n") +
               kExitStatus;
    // Help and Version have no text of their own and get the general usage below.
    case Kind::Help:
    case Kind::Version:
        break;
    }
    return std::string("usage: vuxa-zp33ctl COMMAND [OPTIONS]\n"
                       "\n"
                       "The VUXA ZP-33 system updater for terminals and scripts.\n"
                       "\n"
                       "  info [--json]             show the driver, each DAC and its firmware\n"
                       "  update [--yes] [--serial S] [--file PATH] [--allow-reinstall]\n"
                       "         [--allow-older] [--ignore-power] [--dry-run]\n"
                       "         [--wait-replug SECONDS | --no-wait] [--json]\n"
                       "                            write the system file into the DAC's firmware\n"
                       "  watch [--json]            print each change until interrupted\n"
                       "  history [--json] [--serial S]\n"
                       "                            show the updates recorded, newest first\n"
                       "  help [COMMAND]            show this help, or a command's\n"
                       "  -h, --help                show this help (after a command: its own)\n"
                       "  --version                 show the version\n"
                       "\n") +
           kExitStatus;
}
