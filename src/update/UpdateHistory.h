#pragma once

#include "platform/NameTable.h"
#include "update/UpdateJournal.h"
#include "update/UpdateJournalRecord.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The update runs a journal tells of: each started record paired with the ended record of
// the same run and the record that settled it, newest run first. A written run is pending
// until a program saw its DAC answer a version again; that settles it as confirmed (the
// file's version) or not taken (another one), and an interrupted run likewise. Lines that are no
// records (damaged, cut off, foreign, of a later format) are read past and counted; a run is never
// made up from them.
class UpdateHistory
{
    using Record = UpdateJournalRecord;

public:
    enum class Outcome
    {
        Succeeded,
        Failed,
        Refused,
        // Started, not ended, and its program has gone: it ended during the write, and the
        // DAC may need the update again.
        Interrupted,
        // Started, not ended, and its program still runs.
        Running,
        // Started, not ended, though its program went on to a later run: the end was not
        // recorded (the journal could not be written then).
        Unrecorded
    };
    // A run that ended is named as its ended record names its outcome.
    static constexpr platform::Named<Outcome> kOutcomeNames[] = {
        {Outcome::Succeeded, Record::OutcomeName(Record::Outcome::Succeeded)},
        {Outcome::Failed, Record::OutcomeName(Record::Outcome::Failed)},
        {Outcome::Refused, Record::OutcomeName(Record::Outcome::Refused)},
        {Outcome::Interrupted, "interrupted"},
        {Outcome::Running, "running"},
        {Outcome::Unrecorded, "unrecorded"}};

    // What became of a run's firmware, as far as anyone has seen.
    enum class State
    {
        Confirmed,   // the DAC was seen running the file's version
        Pending,     // written; the DAC has not been seen answering a version since
        NotTaken,    // written, but the DAC came back on another version
        Unchecked,   // written, and a later run of the DAC came before anyone looked
        Interrupted, // its program ended during the write (settled or not: see Run::settled)
        Failed,
        Refused,
        Running,
        Unrecorded
    };
    // A settled run is named as its settled record names the check; a run with nothing more to
    // tell, as its outcome.
    static constexpr platform::Named<State> kStateNames[] = {
        {State::Confirmed, Record::CheckName(Record::Check::Confirmed)},
        {State::Pending, "pending"},
        {State::NotTaken, Record::CheckName(Record::Check::NotTaken)},
        {State::Unchecked, "unchecked"},
        {State::Interrupted, platform::NameOf(kOutcomeNames, Outcome::Interrupted)},
        {State::Failed, platform::NameOf(kOutcomeNames, Outcome::Failed)},
        {State::Refused, platform::NameOf(kOutcomeNames, Outcome::Refused)},
        {State::Running, platform::NameOf(kOutcomeNames, Outcome::Running)},
        {State::Unrecorded, platform::NameOf(kOutcomeNames, Outcome::Unrecorded)}};

    struct Run
    {
        std::optional<UpdateJournalRecord> started;
        std::optional<UpdateJournalRecord> ended;
        std::optional<UpdateJournalRecord> settled;
        Outcome outcome = Outcome::Interrupted;
        State state = State::Interrupted;
        // A later run of the same DAC has been settled: this one's advice no longer holds.
        bool superseded = false;

        // Whether the firmware of this run may have been written and nobody has settled it:
        // a success, an interrupted run, one whose end was not recorded.
        bool Open() const;
        // What to do after this run still holds: an interrupted run not confirmed nor
        // superseded.
        bool NeedsAdvice() const;
        // The version the run's file names, if it names one.
        std::optional<std::string> FileVersion() const;

        // Of whichever record the run has (the started one first).
        const UpdateJournalRecord& First() const { return started ? *started : *ended; }
        const std::string& Serial() const { return First().serial; }
        const std::string& Time() const { return First().time; }
    };

    // Whether the program of a record still runs.
    using RunningCheck = std::function<bool(const ProcessIdentity&)>;

    // The runs of these lines (oldest first, as the journal holds them).
    static UpdateHistory FromLines(const std::vector<std::string>& lines,
                                   const RunningCheck& running = DefaultRunningCheck());
    // The runs of a journal; error() tells when it could not be read.
    static UpdateHistory Read(const UpdateJournal& journal,
                              const RunningCheck& running = DefaultRunningCheck());

    static RunningCheck DefaultRunningCheck();

    // Newest first.
    const std::vector<Run>& Runs() const { return m_runs; }
    // The newest run of the DAC with this serial, if any.
    const Run* LastFor(const std::string& serial) const;
    // The newest run of the DAC that was not refused (a write, or an attempt at one).
    const Run* LastWriteFor(const std::string& serial) const;
    // Lines read past: not records, or records that fit no run (an ended record repeated, a
    // run id started twice).
    std::size_t Skipped() const { return m_skipped; }
    bool JournalExists() const { return m_exists; }
    const std::string& Error() const { return m_error; }

    static constexpr const char* OutcomeName(Outcome outcome)
    {
        return platform::NameOf(kOutcomeNames, outcome, Outcome::Interrupted);
    }
    static constexpr const char* StateName(State state)
    {
        return platform::NameOf(kStateNames, state, State::Interrupted);
    }

private:
    std::vector<Run> m_runs;
    std::size_t m_skipped = 0;
    bool m_exists = false;
    std::string m_error;
};
