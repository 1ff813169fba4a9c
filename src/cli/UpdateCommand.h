#pragma once

#include "cli/CtlArguments.h"
#include "cli/CtlJson.h"
#include "cli/ReplugWait.h"
#include "update/SystemUpdateFlow.h"
#include "update/UpdateRun.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <iosfwd>
#include <optional>
#include <ostream>
#include <string>

class CZQDacControl;
class DacReadout;

// vuxa-zp33ctl update: the window's Update action from a terminal. The same streaming-state
// rule, system file, engine and run (UpdateRun, as behind the window's progress bar), pacing
// and texts. Before it asks or writes it decides, in this order, whether the write can or need
// run: another program updating the DAC, a DAC waiting to be plugged in again for its new
// firmware, the DAC already running the file's version, an older file; then the state and the
// file; then the shipped file's digest and the computer's battery. A signal during the run does
// not stop it: the run ends first and its result decides the exit code. With --json, standard
// output carries only JSON lines (events and a result); with --dry-run every decision is made and
// nothing is written. After a write it waits for the DAC's re-plug and reads the firmware the DAC
// then runs (ReplugWait); seeing the DAC answer a version, before the write or after it, settles
// the update journal.
class UpdateCommand
{
public:
    UpdateCommand(CZQDacControl& control, std::ostream& out, std::ostream& err, std::istream& in);

    int Run(const CtlArguments::Command& command);

    // Replaces the pause of the re-plug wait (tests: virtual time, a pumped loop).
    void SetReplugPause(ReplugWait::Pause pause) { m_replugPause = std::move(pause); }

    // What the command did, as the final JSON line tells it.
    struct Report
    {
        std::string serial;
        std::optional<unsigned char> firmwareBefore;
        std::optional<unsigned char> firmwareAfter;
        std::string file;
        std::optional<unsigned char> fileVersion;
        std::optional<std::string> fileSha256; // once the file has passed the engine's checks
        std::string outcome; // updated, up-to-date, would-update, refused, failed, declined
        std::string reason;  // empty when there is none
        bool written = false;
        // After a write: confirmed, not-taken, or pending (no re-plug seen); else empty.
        std::string check;
        std::string message; // the text a person reads
        int exitCode = 0;
    };

private:
    // What a check on the way to the write decides: go on, or stop the command with this exit
    // code (the check has told why).
    class Verdict
    {
    public:
        static Verdict GoOn() { return Verdict(std::nullopt); }
        static Verdict StopWith(int exitCode) { return Verdict(exitCode); }

        bool Stops() const { return m_exitCode.has_value(); }
        int ExitCode() const { return m_exitCode.value_or(0); }

    private:
        explicit Verdict(std::optional<int> exitCode) : m_exitCode(exitCode) {}
        std::optional<int> m_exitCode;
    };

    int Decide(const CtlArguments::Command& command);
    // Picks the DAC, the one present or the one --serial names, and selects it; the report
    // keeps its serial (empty when no DAC is present: the state rule refuses that later).
    Verdict ChooseDac(const std::string& wanted);
    // What must hold before the update is asked for or written: the holder, the firmware
    // answer, the versions.
    Verdict CheckBeforeWrite(const DacReadout& dac, const CtlArguments::Command& command);
    // Tells the refusal of a check before the write; returns the exit code.
    int RefuseBeforeWrite(SystemUpdateFlow::Precheck precheck, const DacReadout& dac);
    // The window's checks: the state, the file.
    Verdict Check(const juce::File& file, const std::string& serial, bool dacPresent);
    // The flow's own checks once the file has passed the engine's: the shipped file intact
    // (another file's SHA-256 is shown instead), then the computer's power.
    Verdict CheckFileAndPower(const DacReadout& dac, const juce::File& file,
                              const CtlArguments::Command& command);
    // Tells one of those refusals and keeps it in the journal (not with --dry-run); returns
    // the exit code.
    int RefuseAndRecord(const SystemUpdateFlow::Refusal& refusal, const std::string& message,
                        int exitCode, const DacReadout& dac, const CtlArguments::Command& command);
    // Asks on the terminal; true to go on.
    bool Confirm(const DacReadout& dac, const juce::File& file);
    // Runs the engine to its end and reports; returns the exit code.
    int Execute(const UpdateRun::Facts& facts);
    // After a successful write: waits for the re-plug (unless told not to, or a signal came
    // during the write) and tells what the DAC then runs; returns the exit code.
    int AwaitReplug(const std::string& serial, int exitCode, bool signalled,
                    const std::function<bool()>& takeSignal);
    // How long to wait for the re-plug: the option's, else 60 s at a terminal, else none.
    int ReplugWaitSeconds() const;
    // Settles the journal's open runs of a DAC seen answering this firmware.
    void Settle(const std::string& serial, unsigned char firmware);

    // Ends the command with a message for a person (on standard error, or on standard output
    // for an outcome that is no fault) and the report's outcome; returns the exit code.
    int Stop(const char* outcome, const char* reason, const std::string& message, int exitCode,
             bool onStandardOutput = false);
    // Standard output for a person's lines: nothing with --json.
    std::ostream& Text() { return m_json ? m_discard : m_out; }
    // One JSON line on standard output, with --json only.
    void Event(const CtlJson::Value& event);
    void WriteResult();

    CZQDacControl& m_control;
    std::ostream& m_out;
    std::ostream& m_err;
    std::istream& m_in;
    std::ostream m_discard{nullptr};
    bool m_json = false;
    std::optional<int> m_waitReplug;
    ReplugWait::Pause m_replugPause;
    Report m_report;
};
