/*
 * Turns the engine's run callbacks into journal records. BeforeFirstUpdateMessage makes a recorder
 * for the run and writes its started record; RunEnded sorts the result with EndingOf, writes the
 * ended record and drops the recorder. A run that never reached its first update message has no
 * recorder, so it gets no ended record either. Every write error goes through Report, which warns
 * only when the text differs from the last warning.
 */
#include "update/UpdateJournalObserver.h"

#include "update/SystemUpdateFlow.h"

UpdateJournalObserver::UpdateJournalObserver(Warn warn, UpdateJournal journal)
    : m_warn(std::move(warn)), m_journal(std::move(journal))
{
}

const char* UpdateJournalObserver::ProgramName(UpdateRun::Program program)
{
    return program == UpdateRun::Program::CommandLine ? "vuxa-zp33ctl" : "vuxa-zp33-updater";
}

UpdateJournalObserver::Ending UpdateJournalObserver::EndingOf(const UpdateRun::Result& result)
{
    using Outcome = UpdateRecorder::Outcome;
    using Cause = UpdateFailure::Cause;
    if (!result.failure.Failed() && result.errorText.isEmpty())
        return {Outcome::Succeeded, {}};
    // The file failed the engine's checks: nothing reached the DAC.
    if (result.failure.cause == Cause::FileUnusable)
        return {Outcome::Refused, result.errorText.trim().toStdString()};
    // The driver refused the ready command because another program holds the DAC's update.
    if (result.failure.cause == Cause::ExclusiveAccess)
        return {Outcome::Refused, SystemUpdateFlow::AnotherUpdaterText};
    return {Outcome::Failed,
            SystemUpdateFlow::Outcome(result.errorText, result.failure).text.toStdString()};
}

void UpdateJournalObserver::BeforeFirstUpdateMessage(const UpdateRun::Facts& facts)
{
    m_recorder = std::make_unique<UpdateRecorder>(ProgramName(facts.program), m_journal);
    Report(m_recorder->Started(facts.serial, facts.firmwareBefore, facts.file));
}

void UpdateJournalObserver::RunEnded(const UpdateRun::Facts&, const UpdateRun::Result& result)
{
    if (!m_recorder)
        return;
    const Ending ending = EndingOf(result);
    Report(m_recorder->Ended(ending.outcome, ending.message));
    m_recorder.reset();
}

void UpdateJournalObserver::Report(const std::string& error)
{
    // Only a repeat of the last warning is dropped: one error returned by every record of a run
    // warns once, but errors A, B, A warn three times.
    if (error.empty() || error == m_lastWarning)
        return;
    m_lastWarning = error;
    if (m_warn)
        m_warn(error);
}
