#pragma once

#include "cli/CtlArguments.h"

#include <iosfwd>
#include <string>
#include <vector>

class CZQDacControl;
class DacReadout;

// vuxa-zp33ctl: the firmware updater for terminals and scripts, on the same DAC control,
// engine and update decisions as the updater window, without a window. It reaches the driver
// through the simulator service at the user's fixed endpoint, as the window does.
class CtlProgram
{
public:
    // Exit codes, the same for every command.
    static constexpr int kExitOk = 0;
    static constexpr int kExitUpdateFailed = 1; // the update ran and failed: old firmware kept
    static constexpr int kExitUsage = 2;
    static constexpr int kExitNoDac = 3; // no DAC, or the driver service cannot be reached
    static constexpr int kExitBusy = 4;  // audio playing, another update running
    static constexpr int kExitSystemFile = 5;
    static constexpr int kExitOlderFile = 6; // update: the file is older than the firmware
    static constexpr int kExitJournal = 7;   // history: the update journal cannot be read
    static constexpr int kExitPower = 8;     // update: on battery below the threshold

    static constexpr const char* kName = "vuxa-zp33ctl";

    // Runs one command line (without the program name) on the calling thread, which becomes
    // JUCE's message thread for the run. Returns the exit code.
    static int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   std::istream& in);

    // What info prints, with the DAC control already made.
    static int Info(CZQDacControl& control, bool serviceReachable, bool json, std::ostream& out,
                    std::ostream& err);

    // Settles the update journal's open runs of DACs that answer a version; a journal that
    // cannot be settled is warned about on err.
    static void SettleJournal(const std::vector<DacReadout>& dacs, std::ostream& err);

    // The line that tells the service cannot be reached.
    static std::string NoServiceText();
};
