// The update journal's reader on any file content: the history it makes of the lines. The
// file is never changed by reading it; every line is either a record (started, ended or
// settled) of exactly one run or counted as skipped; reading twice gives the same history;
// each record it kept writes back to a line that reads as the same record.

#include "FuzzFolder.h"
#include "update/UpdateHistory.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a program still runs, decided by its id alone so runs are repeatable.
bool Running(const ProcessIdentity& process)
{
    return process.pid % 2 == 0;
}

void RequireRoundTrip(const std::optional<UpdateJournalRecord>& record)
{
    if (!record)
        return;
    const std::string line = record->ToLine();
    const auto again = UpdateJournalRecord::FromLine(line);
    Require(again.has_value() && again->ToLine() == line);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzz::Folder scratch;
    static const UpdateJournal journal(
        scratch.Get().getChildFile("updates.jsonl").getFullPathName().toStdString());
    fuzz::Folder::Write(juce::File(journal.Path()), data, size);
    const std::string input(reinterpret_cast<const char*>(data), size);

    const UpdateJournal::Contents contents = journal.Read();
    const UpdateHistory history = UpdateHistory::Read(journal, Running);
    Require(ReadAll(journal.Path()) == input);
    Require(history.Error().empty() && history.JournalExists());

    std::size_t records = 0;
    for (const UpdateHistory::Run& run : history.Runs())
    {
        Require(run.started || run.ended);
        Require(!run.started || run.started->kind == UpdateJournalRecord::Kind::Started);
        Require(!run.ended || run.ended->kind == UpdateJournalRecord::Kind::Ended);
        Require(!run.started || !run.ended || run.started->run == run.ended->run);
        Require(!run.settled || (run.settled->kind == UpdateJournalRecord::Kind::Settled &&
                                 run.settled->run == run.First().run));
        records += (run.started ? 1 : 0) + (run.ended ? 1 : 0) + (run.settled ? 1 : 0);
        using Outcome = UpdateHistory::Outcome;
        if (run.ended)
            Require(run.outcome == Outcome::Succeeded || run.outcome == Outcome::Failed ||
                    run.outcome == Outcome::Refused);
        else
            Require(run.outcome == Outcome::Unrecorded ||
                    run.outcome ==
                        (Running(run.First().process) ? Outcome::Running : Outcome::Interrupted));
        RequireRoundTrip(run.started);
        RequireRoundTrip(run.ended);
        RequireRoundTrip(run.settled);
    }
    Require(records + history.Skipped() == contents.lines.size() + contents.dropped);

    const UpdateHistory again = UpdateHistory::Read(journal, Running);
    Require(again.Skipped() == history.Skipped() && again.Runs().size() == history.Runs().size());
    for (std::size_t i = 0; i < again.Runs().size(); ++i)
        Require(again.Runs()[i].outcome == history.Runs()[i].outcome &&
                again.Runs()[i].First().run == history.Runs()[i].First().run);
    return 0;
}
