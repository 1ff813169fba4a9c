/*
 * Rebuilds update runs from journal lines. Records are grouped by run id into started and ended
 * slots, settled records are attached after every run exists, and a pass from the newest run back
 * derives each run's outcome and state. Unparseable lines, repeated records and settlements that
 * fit no run are counted as skipped. Read wraps FromLines with the journal's own read result, and
 * the lookups scan newest first, so their first match is the latest run.
 */
#include "update/UpdateHistory.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

namespace
{
using Record = UpdateJournalRecord;

// An outcome value outside the three enumerators falls through to Failed.
UpdateHistory::Outcome FromRecord(Record::Outcome outcome)
{
    switch (outcome)
    {
    case Record::Outcome::Succeeded:
        return UpdateHistory::Outcome::Succeeded;
    case Record::Outcome::Failed:
        return UpdateHistory::Outcome::Failed;
    case Record::Outcome::Refused:
        return UpdateHistory::Outcome::Refused;
    }
    return UpdateHistory::Outcome::Failed;
}

// Here laterWrite means a newer run of the same serial may have written. For example, with two
// unsettled successes of one DAC, the older is Unchecked and the newest Pending. A settled success
// that was not confirmed is NotTaken.
UpdateHistory::State StateOf(const UpdateHistory::Run& run, bool laterWrite)
{
    using State = UpdateHistory::State;
    using Outcome = UpdateHistory::Outcome;
    const bool confirmed = run.settled && run.settled->check == Record::Check::Confirmed;
    switch (run.outcome)
    {
    case Outcome::Succeeded:
        if (run.settled)
            return confirmed ? State::Confirmed : State::NotTaken;
        return laterWrite ? State::Unchecked : State::Pending;
    case Outcome::Interrupted:
        return confirmed ? State::Confirmed : State::Interrupted;
    case Outcome::Unrecorded:
        return confirmed ? State::Confirmed : State::Unrecorded;
    case Outcome::Failed:
        return State::Failed;
    case Outcome::Refused:
        return State::Refused;
    case Outcome::Running:
        return State::Running;
    }
    return State::Interrupted;
}

using ProcessKey = std::tuple<long, std::string, std::uint64_t>;

// A pid can repeat across boots and be reused; the boot id and start ticks tie the key to one
// process.
ProcessKey KeyOf(const ProcessIdentity& process)
{
    return {process.pid, process.bootId, process.startTicks};
}
} // namespace

UpdateHistory::RunningCheck UpdateHistory::DefaultRunningCheck()
{
    return [](const ProcessIdentity& process) { return process.IsRunning(); };
}

UpdateHistory UpdateHistory::FromLines(const std::vector<std::string>& lines,
                                       const RunningCheck& running)
{
    UpdateHistory history;
    // Lines given directly count as an existing journal; Read overwrites this with what the
    // journal reports.
    history.m_exists = true;
    std::vector<Run> runs; // oldest first
    std::unordered_map<std::string, std::size_t> byId;
    std::vector<Record> settlements;
    for (const std::string& line : lines)
    {
        std::optional<Record> record = Record::FromLine(line);
        if (!record)
        {
            ++history.m_skipped;
            continue;
        }
        if (record->kind == Record::Kind::Settled)
        {
            settlements.push_back(std::move(*record));
            continue;
        }
        // Either record kind can open a run, so a run may hold only an ended record, which First()
        // then uses.
        const auto found = byId.find(record->run);
        if (found == byId.end())
        {
            byId.emplace(record->run, runs.size());
            Run run;
            if (record->kind == Record::Kind::Started)
                run.started = std::move(record);
            else
                run.ended = std::move(record);
            runs.push_back(std::move(run));
            continue;
        }
        Run& run = runs[found->second];
        std::optional<Record>& slot =
            record->kind == Record::Kind::Started ? run.started : run.ended;
        // A second started or ended record for the same id is skipped; the first one is kept.
        if (slot)
            ++history.m_skipped;
        else
            slot = std::move(record);
    }

    // A run is settled once, by the first settled record of its id; one of a run the
    // journal no longer holds fits nothing.
    for (Record& settled : settlements)
    {
        const auto found = byId.find(settled.run);
        if (found == byId.end() || runs[found->second].settled)
            ++history.m_skipped;
        else
            runs[found->second].settled = std::move(settled);
    }

    // From the newest back: a run without an end is unrecorded when its program went on to a
    // later run, else interrupted or still running.
    std::set<ProcessKey> laterRuns;
    std::set<std::string> laterWrites;  // serials of which a later run may have written
    std::set<std::string> settledLater; // serials of which a later run was settled
    // Walking newest first lets laterRuns and the serial sets hold only newer runs. If one process
    // logged runs A then B, B is seen first, so an A without an end becomes Unrecorded.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
    {
        const ProcessKey key = KeyOf(run->First().process);
        if (run->ended)
            run->outcome = FromRecord(run->ended->outcome);
        else if (laterRuns.count(key) != 0)
            run->outcome = Outcome::Unrecorded;
        else
            run->outcome =
                running && running(run->First().process) ? Outcome::Running : Outcome::Interrupted;
        // The key is inserted only after this run's outcome is decided, so a run never finds
        // itself as later.
        laterRuns.insert(key);
        run->superseded = settledLater.count(run->Serial()) != 0;
        run->state = StateOf(*run, laterWrites.count(run->Serial()) != 0);
        if (run->settled)
            settledLater.insert(run->Serial());
        // Refused and failed runs do not count as writes for older runs. Succeeded, interrupted,
        // running and unrecorded runs all do.
        if (run->outcome != Outcome::Refused && run->outcome != Outcome::Failed)
            laterWrites.insert(run->Serial());
    }
    // Runs were built oldest first, so reversing them gives the newest-first order that Runs and
    // the lookups expect.
    std::reverse(runs.begin(), runs.end());
    history.m_runs = std::move(runs);
    return history;
}

UpdateHistory UpdateHistory::Read(const UpdateJournal& journal, const RunningCheck& running)
{
    const UpdateJournal::Contents contents = journal.Read();
    UpdateHistory history = FromLines(contents.lines, running);
    // Lines the journal itself dropped while reading are added to the skipped count.
    history.m_skipped += contents.dropped;
    history.m_exists = contents.exists;
    history.m_error = contents.error;
    return history;
}

const UpdateHistory::Run* UpdateHistory::LastFor(const std::string& serial) const
{
    for (const Run& run : m_runs)
        if (run.Serial() == serial)
            return &run;
    return nullptr;
}

const UpdateHistory::Run* UpdateHistory::LastWriteFor(const std::string& serial) const
{
    // Failed runs still count as write attempts here; only refused ones are passed over.
    for (const Run& run : m_runs)
        if (run.Serial() == serial && run.outcome != Outcome::Refused)
            return &run;
    return nullptr;
}

bool UpdateHistory::Run::Open() const
{
    return !settled && (outcome == Outcome::Succeeded || outcome == Outcome::Interrupted ||
                        outcome == Outcome::Unrecorded);
}

bool UpdateHistory::Run::NeedsAdvice() const
{
    return outcome == Outcome::Interrupted && state != State::Confirmed && !superseded;
}

std::optional<std::string> UpdateHistory::Run::FileVersion() const
{
    // A run known only from its ended record has no file version.
    return started ? started->systemFileVersion : std::nullopt;
}
