#pragma once

#include "platform/Expected.h"

#include <optional>
#include <string>
#include <vector>

// The command line of vuxa-zp33ctl: a subcommand and its options.
//   info [--json]   watch [--json]
//   update [--yes] [--serial S] [--file PATH] [--allow-reinstall] [--allow-older]
//          [--ignore-power] [--dry-run] [--wait-replug SECONDS | --no-wait] [--json]
//   history [--json] [--serial S]
//   help [COMMAND]  --help, -h (also after a command)  --version
// Options take their value as the next argument or after '=' (--serial=S).
class CtlArguments
{
public:
    enum class Kind
    {
        Help,
        Version,
        Info,
        Update,
        Watch,
        History
    };

    struct Command
    {
        Kind kind = Kind::Help;
        // Help: the command whose help to show (Help for the program's own).
        Kind helpFor = Kind::Help;
        bool json = false;
        bool yes = false;
        bool dryRun = false;         // update: decide everything, write nothing
        bool allowReinstall = false; // update: write the version the DAC already runs
        bool allowOlder = false;     // update: write a version older than the DAC's
        bool ignorePower = false;    // update: write on a battery below the threshold
        std::string serial;          // empty: the one DAC present
        std::string file;            // empty: the shipped system file
        // update: how long to wait for the DAC's re-plug after a write; nothing: 60 s when a
        // person is at the terminal, else no wait. --no-wait sets 0.
        std::optional<int> waitReplugSeconds;
    };

    // Parses the arguments (without the program name): the command, or an Invalid error with
    // a one-line message that quotes the argument.
    static platform::Expected<Command> Parse(const std::vector<std::string>& args);

    // The program's usage, or a command's.
    static std::string Usage(Kind kind = Kind::Help);
};
