#pragma once

#include "cli/CtlArguments.h"
#include "cli/CtlJson.h"
#include "update/UpdateHistory.h"

#include <iosfwd>
#include <string>

// vuxa-zp33ctl history: the update runs of the user's update journal, newest first, one line
// each (time, program, DAC, from and to version, outcome); an interrupted run is called out
// with what to do. Reads the journal only: it needs neither the driver service nor a DAC.
class HistoryCommand
{
public:
    HistoryCommand(std::ostream& out, std::ostream& err);

    int Run(const CtlArguments::Command& command,
            const UpdateJournal& journal = UpdateJournal::ForCurrentUser());

    // One run as one line of text (without the DAC when the reader knows which it is), and
    // as a JSON object (as info shows a DAC's last run).
    static std::string RunLine(const UpdateHistory::Run& run, bool withDac = true);
    static CtlJson::Value RunJson(const UpdateHistory::Run& run);
    // What to do after an interrupted run, in one line.
    static std::string InterruptedAdvice(const UpdateHistory::Run& run);

private:
    std::ostream& m_out;
    std::ostream& m_err;
};
