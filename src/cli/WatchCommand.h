#pragma once

#include "cli/DacReadout.h"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

class CZQDacControl;

// vuxa-zp33ctl watch: a line for each DAC present, then one for each change (a DAC plugged
// in or out, its streaming state, sample rate, signal type or firmware version) until a
// signal ends it. Seeing a DAC answer its version settles what the update journal left open
// about it, with a line that tells so. The driver's notices are delivered while it waits between
// looks.
class WatchCommand
{
public:
    WatchCommand(CZQDacControl& control, std::ostream& out, std::ostream& err);

    // Returns the exit code (0 once interrupted).
    int Run(bool json);

    // Every DAC's values between looks at them.
    static constexpr int kLookPeriodMs = 200;

    // What changed between two readouts of one DAC, by JSON name.
    static std::vector<std::string> Changes(const DacReadout& before, const DacReadout& now);

private:
    std::map<std::string, DacReadout> Look();
    void Report(const char* event, const DacReadout& dac, const std::vector<std::string>& changes,
                const DacReadout* before);
    void ReportUnplugged(const std::string& serial);
    // Settles the journal's open runs of a DAC seen answering a version, and tells of each.
    void Settle(const DacReadout& dac);

    CZQDacControl& m_control;
    std::ostream& m_out;
    std::ostream& m_err;
    bool m_json = false;
    std::string m_lastSettleError;
};
