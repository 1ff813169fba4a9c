#pragma once

#include "update/UpdateRecorder.h"
#include "update/UpdateRun.h"

#include <functional>
#include <memory>
#include <string>

// Keeps the update journal of the runs it observes: the started record before the first
// update message, the ended record when the run has ended. The journal never stops a run:
// when a record cannot be written, the front end is told the reason through warn, once for
// each reason, and the run goes on.
class UpdateJournalObserver : public UpdateRun::Observer
{
public:
    using Warn = std::function<void(const std::string& text)>;

    explicit UpdateJournalObserver(Warn warn,
                                   UpdateJournal journal = UpdateJournal::ForCurrentUser());

    void BeforeFirstUpdateMessage(const UpdateRun::Facts& facts) override;
    void RunEnded(const UpdateRun::Facts& facts, const UpdateRun::Result& result) override;

    // The name the journal gives each front end: its program's.
    static const char* ProgramName(UpdateRun::Program program);

    // How a run ended, from what the engine says failed: succeeded; refused when nothing was
    // written (the file failed its checks, another program holds the DAC's update), with the
    // reason; else failed, with the text the user is shown.
    struct Ending
    {
        UpdateRecorder::Outcome outcome;
        std::string message;
    };
    static Ending EndingOf(const UpdateRun::Result& result);

private:
    void Report(const std::string& error);

    Warn m_warn;
    UpdateJournal m_journal;
    std::unique_ptr<UpdateRecorder> m_recorder;
    std::string m_lastWarning;
};
