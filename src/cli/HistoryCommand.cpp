/*
 * Reads the update journal through UpdateHistory and prints its runs, all of them or only those of
 * one serial, as lines or as one JSON object. Info also uses RunLine, InterruptedAdvice and
 * RunJson for each DAC's last run. Journal texts pass through OneLine or TerminalText::Escape
 * before they reach a terminal, while JSON output carries them unchanged and leaves escaping to
 * CtlJson. A journal that cannot be read ends the command with kExitJournal; skipped lines only
 * bring a warning.
 */
#include "cli/HistoryCommand.h"

#include "cli/CtlJson.h"
#include "cli/CtlProgram.h"
#include "support/TerminalText.h"

#include <ostream>

namespace
{
using Json = CtlJson::Value;
using Outcome = UpdateHistory::Outcome;

// A text from the journal on one line of a terminal: line ends and runs of spaces become one
// space, and what else could act on the terminal is escaped.
std::string OneLine(const std::string& text)
{
    std::string spaced;
    for (const char c : text)
    {
        // For example, "\ta\n\n b " becomes "a b". A space is added only after a non-space, so
        // leading whitespace is dropped, and the loop below trims the trailing space.
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (!space)
            spaced += c;
        else if (!spaced.empty() && spaced.back() != ' ')
            spaced += ' ';
    }
    while (!spaced.empty() && spaced.back() == ' ')
        spaced.pop_back();
    return TerminalText::Escape(spaced);
}

// "2024-05-01T12:00:00.000Z" as "2024-05-01 12:00:00 UTC"; another text as it is.
std::string TimeText(const std::string& time)
{
    // Only the length, a 'T' at index 10 and a final 'Z' are checked. Characters 0 to 9 give the
    // date and 11 to 18 the time, so any fraction is dropped.
    if (time.size() >= 20 && time[10] == 'T' && time.back() == 'Z')
        return time.substr(0, 10) + " " + time.substr(11, 8) + " UTC";
    return OneLine(time);
}

std::string DurationText(std::int64_t ms)
{
    // Rounds to the nearest second: 59499 ms gives 59 and prints "59 s", while 59500 ms gives 60
    // and prints "1 min 0 s".
    const std::int64_t seconds = (ms + 500) / 1000;
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

std::string OutcomeText(const UpdateHistory::Run& run)
{
    using State = UpdateHistory::State;
    const std::string message = run.ended ? OneLine(run.ended->message) : std::string();
    const std::string took = run.ended ? " (" + DurationText(run.ended->durationMs) + ")" : "";
    const std::string after = run.settled ? OneLine(run.settled->firmwareAfter) : std::string();
    // "?" when the run records no system file version.
    const std::string written = OneLine(run.FileVersion().value_or("?"));
    // The run's state picks the text first. Only states that are not listed here fall through to
    // the outcome switch below.
    switch (run.state)
    {
    case State::Confirmed:
        return "confirmed: the DAC runs " + after +
               (run.outcome == Outcome::Succeeded
                    ? " (written in " + DurationText(run.ended->durationMs) + ")"
                    : " (its program ended during the update)");
    case State::Pending:
        return "written" + took + ", awaiting the DAC's re-plug: not confirmed yet";
    case State::NotTaken:
        return "NOT TAKEN: the DAC came back on " + after + ", not on " + written + took;
    case State::Unchecked:
        return "written" + took + ", not checked before a later update";
    case State::Interrupted:
        return "INTERRUPTED: its program ended during the update" +
               (after.empty() ? std::string() : "; the DAC kept " + after);
    default:
        break;
    }
    switch (run.outcome)
    {
    case Outcome::Succeeded:
        return "succeeded" + took;
    case Outcome::Failed:
        return "failed" + took + (message.empty() ? "" : ": " + message);
    case Outcome::Refused:
        return "refused" + (message.empty() ? "" : ": " + message);
    case Outcome::Interrupted:
        return "INTERRUPTED: its program ended during the update";
    case Outcome::Running:
        // The pid shown is that of the run's first record.
        return "running now (process " + std::to_string(run.First().process.pid) + ")";
    case Outcome::Unrecorded:
        return "end not recorded (the journal could not be written then)";
    }
    return {};
}

Json OptionalText(const std::optional<std::string>& text)
{
    return text ? Json(*text) : Json();
}
} // namespace

HistoryCommand::HistoryCommand(std::ostream& out, std::ostream& err) : m_out(out), m_err(err)
{
}

std::string HistoryCommand::RunLine(const UpdateHistory::Run& run, bool withDac)
{
    // The line holds the time, the program and its version, optionally the DAC, then the firmware
    // before and the file version, then the outcome. A run without a start record shows "? -> ?".
    const UpdateJournalRecord& first = run.First();
    std::string line = TimeText(first.time) + "  " + OneLine(first.program);
    if (run.started)
        line += " " + OneLine(run.started->programVersion);
    line += withDac ? "  DAC " + OneLine(first.serial) + "  " : std::string("  ");
    if (run.started)
        line += OneLine(run.started->firmwareBefore) + " -> " +
                OneLine(run.started->systemFileVersion.value_or("?"));
    else
        line += "? -> ?";
    return line + "  " + OutcomeText(run);
}

std::string HistoryCommand::InterruptedAdvice(const UpdateHistory::Run& run)
{
    // With a settled record the DAC was seen answering its old firmware, so that advice leaves out
    // the re-plug. Without one, the advice starts with unplugging the DAC.
    if (run.settled)
        return "The DAC runs its old firmware " + OneLine(run.settled->firmwareAfter) + ": run '" +
               std::string(CtlProgram::kName) + " update --serial " + OneLine(run.Serial()) +
               "' (or the updater window's Update button) to write the firmware again.";
    return "The DAC may not start, or may still run its old firmware: unplug it, plug it in "
           "again, then run '" +
           std::string(CtlProgram::kName) + " update --serial " + OneLine(run.Serial()) +
           "' (or the updater window's Update button) to write the firmware again.";
}

Json HistoryCommand::RunJson(const UpdateHistory::Run& run)
{
    const UpdateJournalRecord& first = run.First();
    // Parts that the run lacks are written as null, so every run object has the same members.
    Json object;
    object["run"] = first.run;
    object["outcome"] = UpdateHistory::OutcomeName(run.outcome);
    object["started"] = run.started ? Json(run.started->time) : Json();
    object["ended"] = run.ended ? Json(run.ended->time) : Json();
    object["program"] = first.program;
    object["program_version"] = run.started ? Json(run.started->programVersion) : Json();
    object["pid"] = first.process.pid;
    object["serial"] = first.serial;
    if (run.started)
    {
        object["firmware_before"] = run.started->firmwareBefore;
        object["firmware_before_byte"] = run.started->firmwareBeforeByte;
        object["system_file"] = {{"path", run.started->systemFilePath},
                                 {"version", OptionalText(run.started->systemFileVersion)},
                                 {"sha256", OptionalText(run.started->systemFileSha256)}};
    }
    else
    {
        object["firmware_before"] = nullptr;
        object["firmware_before_byte"] = nullptr;
        object["system_file"] = nullptr;
    }
    object["message"] = run.ended ? Json(run.ended->message) : Json();
    object["duration_ms"] = run.ended ? Json(run.ended->durationMs) : Json();
    object["state"] = UpdateHistory::StateName(run.state);
    if (run.settled)
        object["settled"] = {{"check", UpdateJournalRecord::CheckName(run.settled->check)},
                             {"time", run.settled->time},
                             {"program", run.settled->program},
                             {"pid", run.settled->process.pid},
                             {"firmware_after", run.settled->firmwareAfter},
                             {"firmware_after_byte", run.settled->firmwareAfterByte},
                             {"message", run.settled->message}};
    else
        object["settled"] = nullptr;
    object["advice"] = run.NeedsAdvice();
    return object;
}

int HistoryCommand::Run(const CtlArguments::Command& command, const UpdateJournal& journal)
{
    const UpdateHistory history = UpdateHistory::Read(journal);
    const std::string name = CtlProgram::kName;
    if (!history.Error().empty())
    {
        m_err << name << ": " << TerminalText::Escape(history.Error()) << "\n";
        // Scripts read standard output: it says what failed, and holds no runs to mistake
        // for an empty history.
        if (command.json)
            m_out << CtlJson::Dump({{"journal", journal.Path()}, {"error", history.Error()}})
                  << std::endl;
        return CtlProgram::kExitJournal;
    }

    // The pointers point into history's runs and stay valid while history lives. An empty serial
    // keeps every run; otherwise the serial must match exactly.
    std::vector<const UpdateHistory::Run*> runs;
    for (const UpdateHistory::Run& run : history.Runs())
        if (command.serial.empty() || run.Serial() == command.serial)
            runs.push_back(&run);

    if (command.json)
    {
        Json object;
        object["journal"] = journal.Path();
        object["skipped_lines"] = history.Skipped();
        object["runs"] = Json::array();
        for (const UpdateHistory::Run* run : runs)
            object["runs"].push_back(RunJson(*run));
        m_out << CtlJson::Dump(object) << std::endl;
    }
    else if (runs.empty())
    {
        m_out << (command.serial.empty()
                      ? std::string("No update has been recorded")
                      : "No update of DAC " + OneLine(command.serial) + " has been recorded")
              << " (journal: " << TerminalText::Escape(journal.Path()) << ").\n";
    }
    else
    {
        for (const UpdateHistory::Run* run : runs)
        {
            m_out << RunLine(*run) << "\n";
            if (run->NeedsAdvice())
                m_out << "  " << InterruptedAdvice(*run) << "\n";
        }
    }
    // The skipped-line count goes to err after the listing, in text and JSON mode alike, and
    // leaves the exit code at kExitOk.
    if (history.Skipped() > 0)
        m_err << name << ": " << history.Skipped() << (history.Skipped() == 1 ? " line" : " lines")
              << " of the journal " << TerminalText::Escape(journal.Path())
              << " could not be read and " << (history.Skipped() == 1 ? "was" : "were")
              << " skipped\n";
    m_out << std::flush;
    return CtlProgram::kExitOk;
}
