/*
 * Runs a firmware update of one DAC from the command line: choose the DAC, read it, check version,
 * state, file and power, ask for confirmation, write, then optionally wait for a re-plug to see
 * which firmware the DAC booted. Each check returns a Verdict, and the first one that stops ends
 * Decide with its exit code. Every stop goes through Stop, which fills the shared Report with
 * outcome, reason and message and prints the message. Run resets that Report on each call and,
 * with --json, writes it as the final result event after any started, progress, signal and re-plug
 * events.
 */
#include "cli/UpdateCommand.h"

#include "cli/CtlJson.h"
#include "cli/CtlProgram.h"
#include "cli/DacFinder.h"
#include "cli/DacReadout.h"
#include "cli/ProgressView.h"
#include "device/CZQDacControl.h"
#include "protocol/DacProtocol.h"
#include "support/PowerStatus.h"
#include "support/SignalPipe.h"
#include "support/TerminalText.h"
#include "update/SystemFileDigest.h"
#include "update/SystemUpdateFlow.h"
#include "update/UpdateBlockers.h"
#include "update/UpdateJournalObserver.h"
#include "update/UpdateJournalRecord.h"
#include "update/UpdateRecorder.h"
#include "update/UpdateRun.h"
#include "update/UpdateSettlement.h"
#include "update/UpdateSleepLock.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <istream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace
{
const std::string kName = CtlProgram::kName;

// The window's message as lines on a stream (its title when it is not the generic one).
void Print(std::ostream& stream, const juce::String& text)
{
    stream << text;
    if (!text.endsWithChar('\n'))
        stream << "\n";
}

// A message as a person reads it: its lines without the program's name that starts the
// command's own lines on a terminal.
std::string WithoutProgramName(const std::string& message)
{
    // Strips a leading "<name>: " from each line separately. The loop runs while start <= size, so
    // a message that ends in a newline still visits the empty last line; a line break is added
    // back only between lines, so "<name>: a\n" becomes "a\n".
    const std::string prefix = kName + ": ";
    std::string text;
    std::size_t start = 0;
    while (start <= message.size())
    {
        const std::size_t end = std::min(message.find('\n', start), message.size());
        const std::size_t skip =
            message.compare(start, prefix.size(), prefix) == 0 ? prefix.size() : 0;
        text.append(message, start + skip, end - start - skip);
        if (end < message.size())
            text += '\n';
        start = end + 1;
    }
    return text;
}

std::string UpdateVersionText(unsigned char firmware)
{
    return protocol::FirmwareVersionText(firmware);
}

using Json = CtlJson::Value;
using WriteCheck = UpdateJournalRecord::Check;
// Refusals are named as info names what stands in the way.
using BlockedBy = UpdateBlockers::Reason;
constexpr const char* ReasonOf(BlockedBy reason)
{
    return UpdateBlockers::ReasonName(reason);
}

// A version as its text, null when there is none.
Json VersionJson(std::optional<unsigned char> version)
{
    return version ? Json(UpdateVersionText(*version)) : Json();
}

// A text, null when it is empty.
Json TextJson(const std::string& text)
{
    return text.empty() ? Json() : Json(text);
}

// The system file's SHA-256, null until the file has passed the engine's checks.
Json Sha256Json(const std::optional<std::string>& sha256)
{
    return sha256 ? Json(*sha256) : Json();
}
} // namespace

UpdateCommand::UpdateCommand(CZQDacControl& control, std::ostream& out, std::ostream& err,
                             std::istream& in)
    : m_control(control), m_out(out), m_err(err), m_in(in)
{
}

int UpdateCommand::Run(const CtlArguments::Command& command)
{
    // Report and both options are reset on every run, so a reused command object never carries an
    // earlier outcome into the JSON result.
    m_json = command.json;
    m_waitReplug = command.waitReplugSeconds;
    m_report = Report{};
    const int exitCode = Decide(command);
    m_report.exitCode = exitCode;
    // Every stop path returns through here, so the result object is written exactly once per run.
    if (m_json)
        WriteResult();
    return exitCode;
}

int UpdateCommand::Decide(const CtlArguments::Command& command)
{
    // ChooseDac leaves the serial empty when no DAC is present; the state check below then refuses
    // with the no-DAC wording.
    if (const Verdict chosen = ChooseDac(command.serial); chosen.Stops())
        return chosen.ExitCode();
    const std::string serial = m_report.serial;

    // A relative --file path is resolved against the current directory; without --file the shipped
    // system file is used.
    const juce::File file =
        command.file.empty()
            ? SystemUpdateFlow::ShippedSystemFile()
            : juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(command.file));
    m_report.file = file.getFullPathName().toStdString();
    m_report.fileVersion = SystemUpdateFlow::SystemFileVersion(file);

    // Nothing is asked and nothing is written before these: they need the DAC.
    std::optional<DacReadout> before;
    if (!serial.empty())
    {
        // The readout is settled through UpdateSettlement, which only warns when that fails.
        // firmwareAfter starts equal to firmwareBefore, so a refusal reports the DAC as unchanged.
        before = DacReadout::Read(m_control, serial);
        Settle(serial, before->firmware);
        m_report.firmwareBefore = before->firmware;
        m_report.firmwareAfter = before->firmware;
        if (const Verdict checked = CheckBeforeWrite(*before, command); checked.Stops())
            return checked.ExitCode();
    }
    // With no serial, Check is told that no DAC is present and decides on an unknown state.
    if (const Verdict checked = Check(file, serial, !serial.empty()); checked.Stops())
        return checked.ExitCode();

    // The engine checks the file again when it runs; checking it here first means nobody is
    // asked to confirm an update that cannot start.
    const juce::String fault = SystemUpdateFlow::CheckSystemFile(file);
    if (fault.isNotEmpty())
        return Stop("refused", ReasonOf(BlockedBy::File),
                    fault.toStdString() + "\n" + kName + ": " + TerminalText::Escape(m_report.file),
                    CtlProgram::kExitSystemFile);
    // Nobody to confirm a write is known before the file is hashed and the power service is
    // asked: neither answer could let it go on.
    if (!command.dryRun && !command.yes && ::isatty(STDIN_FILENO) == 0)
        return Stop("refused", "usage",
                    kName + ": standard input is not a terminal, so nobody can confirm the "
                            "update; give --yes to update without asking",
                    CtlProgram::kExitUsage);
    if (const Verdict checked = CheckFileAndPower(*before, file, command); checked.Stops())
        return checked.ExitCode();

    // A dry run stops only after every check, power included, and reports on standard output with
    // exit code OK.
    if (command.dryRun)
        return Stop("would-update", "",
                    "DAC " + TerminalText::Escape(serial) + " would be updated from firmware " +
                        before->FirmwareText() + " with " + TerminalText::Escape(m_report.file) +
                        "; nothing was written (--dry-run).",
                    CtlProgram::kExitOk, true);

    if (!command.yes)
    {
        if (!Confirm(*before, file))
            return Stop("declined", "", "Nothing was changed.", CtlProgram::kExitOk, true);
        // The answer may have taken a while: the holder and the state decide at the moment
        // the update starts.
        before = DacReadout::Read(m_control, serial);
        if (const Verdict checked = CheckBeforeWrite(*before, command); checked.Stops())
            return checked.ExitCode();
        // dacPresent is true here because a DAC was selected earlier; a state change while the
        // user was answering, such as playback starting, now refuses.
        if (const Verdict checked = Check(file, serial, true); checked.Stops())
            return checked.ExitCode();
    }

    Text() << "Updating DAC " << TerminalText::Escape(serial) << " from firmware "
           << before->FirmwareText() << " with " << TerminalText::Escape(m_report.file) << "\n"
           << "Do not unplug the DAC until the update has finished (at least 34 seconds).\n"
           << std::flush;
    UpdateRun::Facts facts;
    facts.program = UpdateRun::Program::CommandLine;
    facts.serial = serial;
    facts.firmwareBefore = before->firmware;
    facts.file = file;
    return Execute(facts);
}

UpdateCommand::Verdict UpdateCommand::ChooseDac(const std::string& wanted)
{
    // The list of present serials is built once and used by both refusals below.
    const std::vector<std::string> present = DacFinder::PresentSerials();
    std::ostringstream list;
    for (const std::string& each : present)
        list << "\n  " << TerminalText::Escape(each);
    if (present.empty())
        return Verdict::GoOn(); // the state rule refuses it, with the window's text
    if (wanted.empty() && present.size() > 1)
        return Verdict::StopWith(
            Stop("refused", "usage",
                 kName + ": " + std::to_string(present.size()) +
                     " DACs are connected; choose one with --serial:" + list.str(),
                 CtlProgram::kExitUsage));
    // With one DAC and no --serial that DAC is used; a given --serial must be selectable,
    // otherwise the refusal lists what is connected.
    const std::string serial = wanted.empty() ? present.front() : wanted;
    if (!DacFinder::Select(m_control, serial))
        return Verdict::StopWith(Stop("refused", "no-dac",
                                      kName + ": no DAC with serial '" +
                                          TerminalText::Escape(wanted) +
                                          "' is connected; connected:" + list.str(),
                                      CtlProgram::kExitNoDac));
    m_report.serial = serial;
    return Verdict::GoOn();
}

UpdateCommand::Verdict UpdateCommand::CheckBeforeWrite(const DacReadout& dac,
                                                       const CtlArguments::Command& command)
{
    using Precheck = SystemUpdateFlow::Precheck;
    const std::optional<unsigned char> fileVersion = m_report.fileVersion;
    // The readout's grant and the two permission flags let SystemUpdateFlow decide whether another
    // updater, a pending re-plug or the version comparison stops the write.
    const Precheck precheck = SystemUpdateFlow::CheckBeforeWrite(
        dac.grant, dac.firmware, fileVersion, {command.allowReinstall, command.allowOlder});
    if (precheck == Precheck::Go)
        return Verdict::GoOn();
    // RefuseBeforeWrite fills m_report.message, which the journal entry below reuses, so it must
    // run before the record is made.
    const int exitCode = RefuseBeforeWrite(precheck, dac);
    // A refused update is kept in the journal beside the runs, unless nothing was meant to
    // be written at all, or nothing needs to be: a DAC found up to date or newer than the
    // file, checked again and again, would fill the journal and hide its last real update.
    if (!command.dryRun && precheck != Precheck::SameVersion && precheck != Precheck::OlderFile)
    {
        UpdateRecorder recorder(
            UpdateJournalObserver::ProgramName(UpdateRun::Program::CommandLine));
        const std::string warning =
            recorder.Refused(dac.serial, dac.firmware, juce::File(m_report.file), m_report.message);
        if (!warning.empty())
            m_err << kName << ": warning: " << TerminalText::Escape(warning) << "\n";
    }
    return Verdict::StopWith(exitCode);
}

int UpdateCommand::RefuseBeforeWrite(SystemUpdateFlow::Precheck precheck, const DacReadout& dac)
{
    using Precheck = SystemUpdateFlow::Precheck;
    const std::optional<unsigned char> fileVersion = m_report.fileVersion;
    switch (precheck)
    {
    // Go is handled by CheckBeforeWrite before this is called; -1 only completes the switch.
    case Precheck::Go:
        return -1;
    case Precheck::AnotherUpdater:
        return Stop("refused", ReasonOf(BlockedBy::AnotherUpdater),
                    SystemUpdateFlow::AnotherUpdaterText, CtlProgram::kExitBusy);
    case Precheck::AwaitingReplug:
        return Stop("refused", ReasonOf(BlockedBy::AwaitingReplug),
                    SystemUpdateFlow::AwaitingReplugText, CtlProgram::kExitBusy);
    case Precheck::SameVersion:
        // The same version counts as an outcome of its own, not a refusal: exit OK, message on
        // standard output.
        return Stop("up-to-date", ReasonOf(BlockedBy::SameVersion),
                    "DAC " + TerminalText::Escape(dac.serial) + " already runs firmware " +
                        dac.FirmwareText() +
                        ", the version of the system file; nothing was written (give "
                        "--allow-reinstall to write it again).",
                    CtlProgram::kExitOk, true);
    case Precheck::OlderFile:
        return Stop("refused", ReasonOf(BlockedBy::OlderFile),
                    "The system file " + TerminalText::Escape(m_report.file) + " holds firmware " +
                        UpdateVersionText(*fileVersion) + ", older than the firmware " +
                        dac.FirmwareText() + " that DAC " + TerminalText::Escape(dac.serial) +
                        " runs; nothing was written (give --allow-older to install it).",
                    CtlProgram::kExitOlderFile);
    }
    return -1;
}

UpdateCommand::Verdict UpdateCommand::Check(const juce::File& file, const std::string& serial,
                                            bool dacPresent)
{
    // The DAC is asked for its streaming state only when one was selected; otherwise the flow
    // decides on an unknown state.
    const eVavoduStreamingState state =
        dacPresent ? m_control.GetStreamingState() : eVavoduStreamingStateUnknown;
    const SystemUpdateFlow::Decision decision = SystemUpdateFlow::Decide(state, file);
    const std::string text = decision.message.text.toStdString();
    switch (decision.step)
    {
    case SystemUpdateFlow::Step::Run:
        return Verdict::GoOn();
    case SystemUpdateFlow::Step::RefusedPlaying:
        return Verdict::StopWith(
            Stop("refused", ReasonOf(BlockedBy::Playing), text, CtlProgram::kExitBusy));
    case SystemUpdateFlow::Step::RefusedNotReady:
        // A DAC that answers with a state it cannot update in is busy; no answer at all
        // reads as no DAC.
        if (dacPresent && state != eVavoduStreamingStateUnknown)
            return Verdict::StopWith(Stop("refused", ReasonOf(BlockedBy::State),
                                          text + "\n" + kName + ": DAC " +
                                              TerminalText::Escape(serial) + " is " +
                                              protocol::StreamingStateText(static_cast<int>(state)),
                                          CtlProgram::kExitBusy));
        return Verdict::StopWith(Stop("refused", "no-dac", text, CtlProgram::kExitNoDac));
    case SystemUpdateFlow::Step::SystemFileMissing:
        return Verdict::StopWith(
            Stop("refused", ReasonOf(BlockedBy::File),
                 text + "\n" + kName + ": " + TerminalText::Escape(m_report.file),
                 CtlProgram::kExitSystemFile));
    }
    return Verdict::GoOn();
}

UpdateCommand::Verdict UpdateCommand::CheckFileAndPower(const DacReadout& dac,
                                                        const juce::File& file,
                                                        const CtlArguments::Command& command)
{
    // The hash is taken before the checks so that both a refusal and the started event can report
    // it; when it is not known, JSON shows null and the text shows unknown.
    m_report.fileSha256 = SystemFileDigest::Sha256(file);
    if (const auto damaged = SystemUpdateFlow::CheckShippedFile(file))
        return Verdict::StopWith(RefuseAndRecord(*damaged,
                                                 damaged->message.text.toStdString() + "\n" +
                                                     kName + ": " +
                                                     TerminalText::Escape(m_report.file),
                                                 CtlProgram::kExitSystemFile, dac, command));
    // A file of the user's choosing has no reference here: its SHA-256 lets a person compare
    // it with what the file's source publishes.
    if (!SystemUpdateFlow::IsShippedFile(file, SystemUpdateFlow::ShippedSystemFile()))
        Text() << "SHA-256 of " << TerminalText::Escape(m_report.file) << ": "
               << m_report.fileSha256.value_or("unknown") << "\n"
               << std::flush;

    // --ignore-power skips the power service entirely, including the warning below.
    if (command.ignorePower)
        return Verdict::GoOn();
    const PowerStatus power;
    // An unknown power supply only produces a warning here; CheckPower alone decides whether the
    // power refuses the update.
    if (!power.IsKnown())
        m_err << kName << ": the computer's power supply could not be checked: "
              << TerminalText::Escape(power.Reason()) << " (the update goes on)\n"
              << std::flush;
    if (const auto lowBattery = SystemUpdateFlow::CheckPower(power))
        return Verdict::StopWith(
            RefuseAndRecord(*lowBattery,
                            lowBattery->message.text.toStdString() +
                                " (give --ignore-power to update all the same)",
                            CtlProgram::kExitPower, dac, command));
    return Verdict::GoOn();
}

int UpdateCommand::RefuseAndRecord(const SystemUpdateFlow::Refusal& refusal,
                                   const std::string& message, int exitCode, const DacReadout& dac,
                                   const CtlArguments::Command& command)
{
    // Stop runs first so that m_report.message holds the text without the program name that the
    // journal entry receives; dry runs are never recorded.
    const int exit = Stop("refused", refusal.reason, message, exitCode);
    if (command.dryRun)
        return exit;
    UpdateRecorder recorder(UpdateJournalObserver::ProgramName(UpdateRun::Program::CommandLine));
    const std::string warning =
        recorder.Refused(dac.serial, dac.firmware, juce::File(m_report.file), m_report.message);
    if (!warning.empty())
        m_err << kName << ": warning: " << TerminalText::Escape(warning) << "\n";
    return exit;
}

bool UpdateCommand::Confirm(const DacReadout& dac, const juce::File& file)
{
    // The prompt goes to standard output only on a terminal outside JSON mode, so JSON output
    // stays machine-readable; otherwise it goes to standard error.
    std::ostream& prompt = ::isatty(STDOUT_FILENO) != 0 && !m_json ? m_out : m_err;
    const std::string fileVersion =
        m_report.fileVersion ? UpdateVersionText(*m_report.fileVersion) : std::string("no version");
    prompt << "DAC " << TerminalText::Escape(dac.serial) << " runs firmware " << dac.FirmwareText()
           << "; the system file " << TerminalText::Escape(file.getFullPathName().toStdString())
           << " holds " << fileVersion
           << ".\nThe update takes at least 34 seconds; the DAC must stay connected.\n"
           << "Update now? [y/N] " << std::flush;
    std::string answer;
    // End of input counts as no; the newline keeps the next message off the prompt's line.
    if (!std::getline(m_in, answer))
    {
        prompt << "\n";
        return false;
    }
    // Only y or yes, in any case and with surrounding spaces, accepts; an empty answer declines,
    // as the [y/N] default says.
    const juce::String word = juce::String(answer).trim().toLowerCase();
    return word == "y" || word == "yes";
}

int UpdateCommand::Execute(const UpdateRun::Facts& facts)
{
    // A signal from here on is answered, not obeyed: the write must not stop half-way. Nor
    // may a reader of the output that went away (a closed pipe) end the process, now or
    // when the result is told: writes to it just fail from here on.
    SignalPipe signals;
    std::signal(SIGPIPE, SIG_IGN);
    Event({{"event", "started"},
           {"serial", facts.serial},
           {"firmware_before", VersionJson(facts.firmwareBefore)},
           {"file", m_report.file},
           {"file_version", VersionJson(m_report.fileVersion)},
           {"file_sha256", Sha256Json(m_report.fileSha256)}});
    // The bar is drawn only on a terminal outside JSON mode; otherwise progress appears as tenth
    // lines.
    ProgressView progress(Text(), !m_json && ::isatty(STDOUT_FILENO) != 0);
    // percentTold starts at -1, so 0 % is sent as the first JSON progress event and each later
    // percent is sent once.
    int percentTold = -1;
    // told makes the signal notice appear once however many signals arrive, and it later makes
    // AwaitReplug skip the wait.
    bool told = false;
    UpdateRun updateRun(facts);
    // The journal keeps the run; when it cannot, the user hears why and the run goes on.
    updateRun.AddObserver(std::make_shared<UpdateJournalObserver>(
        [&](const std::string& warning)
        {
            // Finish ends the bar's line first, so the warning starts on a line of its own.
            progress.Finish();
            m_err << kName << ": warning: " << TerminalText::Escape(warning)
                  << " (the update goes on)\n"
                  << std::flush;
        }));
    // Sleep and shutdown wait while the DAC is written; the terminal says once when they
    // cannot be held off.
    updateRun.AddObserver(std::make_shared<UpdateSleepLock>(
        kName,
        [this](const std::string& reason)
        {
            m_err << kName << ": sleep and shutdown are not held off during this update: "
                  << TerminalText::Escape(reason) << "\n"
                  << std::flush;
        }));
    const UpdateRun::Result result = updateRun.Execute(
        [&](double fraction)
        {
            progress.Show(fraction, ProgressView::Clock::now());
            // The percent is truncated: 0.999 reports 99, so 100 is sent only at exactly 1.0.
            const int percent = static_cast<int>(fraction * 100.0);
            if (m_json && percent != percentTold)
            {
                percentTold = percent;
                Event({{"event", "progress"}, {"percent", percent}});
            }
        },
        [&](int milliseconds)
        {
            // When the signal pipe is not active, poll watches no descriptor and just sleeps for
            // the given time; either way, pending signals are taken after it returns.
            pollfd entry{signals.Fd(), POLLIN, 0};
            ::poll(&entry, signals.IsActive() ? 1 : 0, milliseconds);
            const int signal = signals.Take();
            if (signal != 0 && !told)
            {
                progress.Finish();
                m_err << kName << ": " << ::strsignal(signal)
                      << " received: the update will finish first, then the program exits "
                         "with its result\n"
                      << std::flush;
                Event({{"event", "signal"}, {"signal", ::strsignal(signal)}});
                told = true;
            }
        });
    progress.Finish();

    const UpdateFailure& failure = result.failure;
    const SystemUpdateFlow::Message outcome = SystemUpdateFlow::Outcome(result.errorText, failure);
    // Success needs both no failure and no error text; Outcome builds its message from the same
    // two.
    if (!failure.Failed() && result.errorText.isEmpty())
    {
        m_report.written = true;
        // firmwareAfter is set to the file's version here; AwaitReplug replaces it with what the
        // DAC answers after the re-plug.
        m_report.firmwareAfter = m_report.fileVersion;
        Text() << outcome.title << "\n";
        const int exitCode =
            Stop("updated", "", outcome.text.toStdString(), CtlProgram::kExitOk, true);
        // takeSignal lets a signal that arrives after the write end the re-plug wait.
        return AwaitReplug(facts.serial, exitCode, told,
                           [&signals] { return signals.Take() != 0; });
    }
    // A failure may still have written part of the DAC, and written says so in the result.
    m_report.written = !failure.NothingWritten();
    switch (failure.cause)
    {
    case UpdateFailure::Cause::FileUnusable:
        return Stop("refused", ReasonOf(BlockedBy::File), outcome.text.toStdString(),
                    CtlProgram::kExitSystemFile);
    case UpdateFailure::Cause::ExclusiveAccess:
        // Another updater took the DAC between the check and the ready command.
        return Stop("refused", ReasonOf(BlockedBy::AnotherUpdater), outcome.text.toStdString(),
                    CtlProgram::kExitBusy);
    // Every other cause is a failed update, named by its cause.
    default:
        return Stop("failed", UpdateFailure::CauseName(failure.cause), outcome.text.toStdString(),
                    CtlProgram::kExitUpdateFailed);
    }
}

// The report keeps the message without the program name, while the printed text keeps it; normal
// results go to Text() and refusals to standard error.
int UpdateCommand::Stop(const char* outcome, const char* reason, const std::string& message,
                        int exitCode, bool onStandardOutput)
{
    m_report.outcome = outcome;
    m_report.reason = reason;
    m_report.message = WithoutProgramName(message);
    Print(onStandardOutput ? Text() : m_err, juce::String(message));
    return exitCode;
}

void UpdateCommand::Event(const CtlJson::Value& event)
{
    // Each event is one line of JSON, flushed at once so that a reader sees progress as it
    // happens.
    if (m_json)
        m_out << CtlJson::Dump(event) << "\n" << std::flush;
}

void UpdateCommand::WriteResult()
{
    Event({{"event", "result"},
           {"serial", m_report.serial},
           {"firmware_before", VersionJson(m_report.firmwareBefore)},
           {"firmware_after", VersionJson(m_report.firmwareAfter)},
           {"file", m_report.file},
           {"file_version", VersionJson(m_report.fileVersion)},
           {"file_sha256", Sha256Json(m_report.fileSha256)},
           {"outcome", m_report.outcome},
           {"reason", TextJson(m_report.reason)},
           {"written", m_report.written},
           {"check", TextJson(m_report.check)},
           {"message", m_report.message},
           {"exit_code", m_report.exitCode}});
}

void UpdateCommand::Settle(const std::string& serial, unsigned char firmware)
{
    const UpdateSettlement::Result settled =
        UpdateSettlement::Settle(UpdateJournal::ForCurrentUser(), kName, serial, firmware);
    if (!settled.error.empty())
        m_err << kName << ": warning: " << TerminalText::Escape(settled.error) << "\n";
}

// An explicit --wait-replug value wins, 0 included; by default only an interactive run outside
// JSON mode waits, for 60 seconds.
int UpdateCommand::ReplugWaitSeconds() const
{
    if (m_waitReplug)
        return *m_waitReplug;
    return !m_json && ::isatty(STDOUT_FILENO) != 0 ? ReplugWait::kDefaultSeconds : 0;
}

int UpdateCommand::AwaitReplug(const std::string& serial, int exitCode, bool signalled,
                               const std::function<bool()>& takeSignal)
{
    // check starts as pending, so a run that does not wait reports the check as not done yet.
    m_report.check = "pending";
    const int seconds = ReplugWaitSeconds();
    // A signal during the write asked for the end: the program does not wait on.
    if (seconds <= 0 || signalled)
        return exitCode;
    // The status line with its control characters is drawn only on an interactive terminal outside
    // JSON mode; elsewhere one plain line announces the wait.
    const bool terminal = !m_json && ::isatty(STDOUT_FILENO) != 0;
    Event({{"event", "waiting-replug"}, {"seconds", seconds}});
    if (terminal)
        m_out << "Unplug VUXA USBDAC and plug it in again.\n" << std::flush;
    else
        Text() << "Waiting up to " << seconds << " s for VUXA USBDAC to be plugged in again.\n"
               << std::flush;

    const ReplugWait::Look look = [this, &serial]() -> std::optional<unsigned char>
    {
        // A DAC that cannot be selected is still away, and one whose firmware has the no-version
        // text has not been plugged in again; both keep the wait going.
        if (!DacFinder::Select(m_control, serial))
            return std::nullopt;
        const unsigned char firmware = SystemUpdateFlow::ReadStableFirmwareVersion(m_control);
        if (protocol::FirmwareVersionText(firmware) == protocol::kNoVersionText)
            return std::nullopt;
        return firmware;
    };
    // The driver's notices (the DAC gone, the DAC back) arrive through the message loop.
    const ReplugWait::Pause pause =
        m_replugPause
            ? m_replugPause
            : ReplugWait::Pause(
                  [&takeSignal](int milliseconds)
                  {
                      // The message loop runs for the pause so the driver's notices are delivered;
                      // then a signal taken meanwhile ends the wait. A set m_replugPause replaces
                      // this pause.
                      juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
                      return takeSignal();
                  });
    // drawn records whether the status line was drawn, so the closing newline is written only
    // then.
    bool drawn = false;
    const ReplugWait::Result waited =
        ReplugWait::Run(seconds, look, pause,
                        [&](int secondsLeft)
                        {
                            if (!terminal)
                                return;
                            m_out << "\r" << ReplugWait::StatusLine(secondsLeft) << "\x1b[K"
                                  << std::flush;
                            drawn = true;
                        });
    if (drawn)
        m_out << "\n";

    const std::string dac = "DAC " + TerminalText::Escape(serial);
    const std::string fileVersion =
        m_report.fileVersion ? UpdateVersionText(*m_report.fileVersion) : std::string("?");
    // A timeout and an ended wait both leave the outcome as updated, with the check still pending
    // and the exit code from the write.
    if (waited.outcome != ReplugWait::Outcome::Answered)
    {
        Event(
            {{"event", "replug-check"},
             {"check", "pending"},
             {"firmware_after", nullptr},
             {"why", waited.outcome == ReplugWait::Outcome::NotBack ? "not-back" : "interrupted"}});
        const std::string why =
            waited.outcome == ReplugWait::Outcome::NotBack
                ? dac + " was not plugged in again within " + std::to_string(seconds) + " s."
                : "The wait for the re-plug was ended.";
        return Stop("updated", "",
                    why +
                        " The new firmware is written; whether the DAC runs it is not checked "
                        "yet: the next " +
                        kName + " command or updater window that sees the DAC checks it.",
                    exitCode, true);
    }

    // The firmware the DAC answered is settled in the journal for this serial, as at the start.
    Settle(serial, waited.firmware);
    const std::string seen = UpdateVersionText(waited.firmware);
    m_report.firmwareAfter = waited.firmware;
    // The run is confirmed only when the file had a version equal to the one the DAC booted; for a
    // file without a version it is never confirmed, so the run ends as not taken.
    const bool confirmed = m_report.fileVersion && *m_report.fileVersion == waited.firmware;
    m_report.check =
        UpdateJournalRecord::CheckName(confirmed ? WriteCheck::Confirmed : WriteCheck::NotTaken);
    Event({{"event", "replug-check"},
           {"check", m_report.check},
           {"firmware_after", seen},
           {"why", nullptr}});
    if (confirmed)
        return Stop("updated", "",
                    dac + " runs firmware " + seen + ", the version written: the update is done.",
                    exitCode, true);
    // A different version after the re-plug turns the run into a failure with the failed-update
    // exit code, though the write itself succeeded.
    return Stop("failed", UpdateJournalRecord::CheckName(WriteCheck::NotTaken),
                "The update failed: " + dac + " came back on firmware " + seen +
                    ", not on the firmware " + fileVersion +
                    " of the system file; it keeps its old firmware.",
                CtlProgram::kExitUpdateFailed);
}
