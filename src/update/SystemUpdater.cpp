#include "update/SystemUpdater.h"

#include "platform/Sleeper.h"
#include "update/CSpiUpdate.h"

SystemUpdater::SystemUpdater(const juce::File& file)
    : juce::ThreadWithProgressWindow("System Update", true, false, CancelTimeOutMs, "Cancel"),
      m_file(file)
{
}

SystemUpdater::~SystemUpdater()
{
    // Stop here rather than in the base, while run() can still reach this object.
    stopThread(CancelTimeOutMs);
}

// There is no cancel button: the update always runs to its end, so a request to stop the
// thread is not looked at.
void SystemUpdater::run()
{
    CSpiUpdate* const engine = CSpiUpdate::GetInstance();
    UpdateThread updateThread(m_file);
    updateThread.startThread();

    const std::shared_ptr<Sleeper> sleeper = Sleeper::Real();
    while (!updateThread.m_bFinished)
    {
        setProgress(engine->m_dProgress);
        sleeper->Sleep(ProgressPollMs);
    }
}

SystemUpdater::UpdateThread::UpdateThread(const juce::File& file)
    : juce::Thread("UpdateThread"), m_file(file)
{
}

SystemUpdater::UpdateThread::~UpdateThread()
{
    // The engine has returned by now; this only waits for the thread to wind down.
    stopThread(-1);
}

void SystemUpdater::UpdateThread::run()
{
    CSpiUpdate::GetInstance()->updateSystem(m_file);
    m_bFinished = true;
}
