#pragma once

#include "cli/CtlArguments.h"
#include "update/UpdateRun.h"

#include <juce_core/juce_core.h>

#include <iosfwd>
#include <string>

class CZQDacControl;
class DacReadout;

// vuxa-zp33ctl update: the window's Update action from a terminal. The same streaming-state
// rule, system file, engine and run (UpdateRun, as behind the window's progress bar), pacing
// and texts; the file is checked before the user is asked, and a signal during the run does
// not stop it: the run ends first and its result decides the exit code.
class UpdateCommand
{
public:
    UpdateCommand(CZQDacControl& control, std::ostream& out, std::ostream& err, std::istream& in);

    int Run(const CtlArguments::Command& command);

private:
    // Picks the DAC: the one present, or the one --serial names. Empty serial and an exit
    // code when none can be picked (-1: go on).
    int ChooseDac(const std::string& wanted, std::string& serial);
    // The window's checks: the state, the file. -1 to go on, else the exit code.
    int Check(const juce::File& file, const std::string& serial, bool dacPresent);
    // Asks on the terminal; true to go on.
    bool Confirm(const DacReadout& dac, const juce::File& file);
    // Runs the engine to its end and reports; returns the exit code.
    int Execute(const UpdateRun::Facts& facts);

    CZQDacControl& m_control;
    std::ostream& m_out;
    std::ostream& m_err;
    std::istream& m_in;
};
