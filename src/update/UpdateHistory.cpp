#include "update/UpdateHistory.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

namespace
{
using Record = UpdateJournalRecord;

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

using ProcessKey = std::tuple<long, std::string, std::uint64_t>;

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
    history.m_exists = true;
    std::vector<Run> runs; // oldest first
    std::unordered_map<std::string, std::size_t> byId;
    for (const std::string& line : lines)
    {
        std::optional<Record> record = Record::FromLine(line);
        if (!record)
        {
            ++history.m_skipped;
            continue;
        }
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
        if (slot)
            ++history.m_skipped;
        else
            slot = std::move(record);
    }

    // From the newest back: a run without an end is unrecorded when its program went on to a
    // later run, else interrupted or still running.
    std::set<ProcessKey> laterRuns;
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
        laterRuns.insert(key);
    }
    std::reverse(runs.begin(), runs.end());
    history.m_runs = std::move(runs);
    return history;
}

UpdateHistory UpdateHistory::Read(const UpdateJournal& journal, const RunningCheck& running)
{
    const UpdateJournal::Contents contents = journal.Read();
    UpdateHistory history = FromLines(contents.lines, running);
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

const char* UpdateHistory::OutcomeName(Outcome outcome)
{
    switch (outcome)
    {
    case Outcome::Succeeded:
        return "succeeded";
    case Outcome::Failed:
        return "failed";
    case Outcome::Refused:
        return "refused";
    case Outcome::Interrupted:
        return "interrupted";
    case Outcome::Running:
        return "running";
    case Outcome::Unrecorded:
        return "unrecorded";
    }
    return "interrupted";
}
