/*
 * Closes the journal runs left open for one DAC once its firmware byte has been read back. Settle
 * runs Decide inside the journal's Transact callback, which receives the current lines, rebuilds
 * the history from them and returns the settling records' lines. SettlingRecord builds each record
 * and Message its text. A byte that names no version settles nothing. A journal error empties the
 * written list, so callers never see records the transaction reported as failed.
 */
#include "update/UpdateSettlement.h"

#include "protocol/DacProtocol.h"

namespace
{
using Record = UpdateJournalRecord;
using Run = UpdateHistory::Run;
using Outcome = UpdateHistory::Outcome;

// The record takes the run id of the run's first record, which ties it to that run; its serial
// comes from the run, which Decide has already matched to the seen DAC.
Record SettlingRecord(const Run& run, const std::string& program, unsigned char firmware,
                      Record::Check check)
{
    Record record;
    record.kind = Record::Kind::Settled;
    record.run = run.First().run;
    record.time = Record::TimeNow();
    record.program = program;
    record.process = ProcessIdentity::Current();
    record.serial = run.Serial();
    record.check = check;
    record.firmwareAfterByte = firmware;
    record.firmwareAfter = protocol::FirmwareVersionText(firmware);
    // Message receives the formatted version text, the same form that Decide compares against the
    // run's file version.
    record.message = UpdateSettlement::Message(run, check, record.firmwareAfter);
    return record;
}
} // namespace

std::vector<Record> UpdateSettlement::Decide(const UpdateHistory& history,
                                             const std::string& program, const std::string& serial,
                                             unsigned char firmware)
{
    std::vector<Record> records;
    const std::string seen = protocol::FirmwareVersionText(firmware);
    if (seen == protocol::kNoVersionText)
        return records;
    // newest stays true only until the first run that passes the filter, open or not. If the
    // newest such run is already settled, no older run can get NotTaken. For example, with runs
    // newest first A (settled) and B (open, file 2.0) and a DAC on 2.1, nothing is written; on
    // 2.0, B is confirmed.
    bool newest = true;
    for (const Run& run : history.Runs())
    {
        // Refusals and failures wrote nothing; a run under way is its program's to end.
        if (run.Serial() != serial || run.outcome == Outcome::Refused ||
            run.outcome == Outcome::Failed || run.outcome == Outcome::Running)
            continue;
        const bool isNewest = newest;
        newest = false;
        if (!run.Open())
            continue;
        // A run whose file named no version never confirms; it can only be marked NotTaken, and
        // only when it is the newest.
        const bool runsItsVersion = run.FileVersion() && *run.FileVersion() == seen;
        // What the DAC runs now says only whether the last write took; an older run is
        // confirmed when the DAC runs its version all the same.
        if (runsItsVersion)
            records.push_back(SettlingRecord(run, program, firmware, Record::Check::Confirmed));
        else if (isNewest)
            records.push_back(SettlingRecord(run, program, firmware, Record::Check::NotTaken));
    }
    return records;
}

UpdateSettlement::Result UpdateSettlement::Settle(const UpdateJournal& journal,
                                                  const std::string& program,
                                                  const std::string& serial, unsigned char firmware,
                                                  const UpdateHistory::RunningCheck& running)
{
    Result result;
    if (protocol::FirmwareVersionText(firmware) == protocol::kNoVersionText)
        return result;
    // The callback fills result.written by reference, so the records exist even when the append
    // fails and are cleared below.
    result.error = journal.Transact(
        [&](const UpdateJournal::Contents& contents)
        {
            const UpdateHistory history = UpdateHistory::FromLines(contents.lines, running);
            result.written = Decide(history, program, serial, firmware);
            std::vector<std::string> lines;
            for (const Record& record : result.written)
                lines.push_back(record.ToLine());
            return lines;
        });
    if (!result.error.empty())
        result.written.clear();
    return result;
}

std::string UpdateSettlement::Message(const Run& run, Record::Check check,
                                      const std::string& firmwareAfter)
{
    // When the run's file named no version, the text shows "?" for it.
    const std::string written = run.FileVersion().value_or("?");
    if (check == Record::Check::Confirmed)
        return "VUXA USBDAC runs firmware " + firmwareAfter + ", the version written.";
    // A run that ended Succeeded while the DAC shows another version gets the failure wording; any
    // other outcome that reaches here gets the plain "kept" wording.
    if (run.outcome == Outcome::Succeeded)
        return "The update failed: VUXA USBDAC came back on firmware " + firmwareAfter +
               ", not on the " + written + " written; it keeps its old firmware.";
    return "VUXA USBDAC kept firmware " + firmwareAfter + "; " + written + " was not written.";
}
