#pragma once

#include "update/UpdateJournal.h"
#include "update/UpdateJournalRecord.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The update runs a journal tells of: each started record paired with the ended record of
// the same run, newest run first. Lines that are no records (damaged, cut off, foreign, of a
// later format) are read past and counted; a run is never made up from them.
class UpdateHistory
{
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

    struct Run
    {
        std::optional<UpdateJournalRecord> started;
        std::optional<UpdateJournalRecord> ended;
        Outcome outcome = Outcome::Interrupted;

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
    // Lines read past: not records, or records that fit no run (an ended record repeated, a
    // run id started twice).
    std::size_t Skipped() const { return m_skipped; }
    bool JournalExists() const { return m_exists; }
    const std::string& Error() const { return m_error; }

    static const char* OutcomeName(Outcome outcome);

private:
    std::vector<Run> m_runs;
    std::size_t m_skipped = 0;
    bool m_exists = false;
    std::string m_error;
};
