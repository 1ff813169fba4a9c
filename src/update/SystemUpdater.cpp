#include "update/SystemUpdater.h"

#include "ProductInfo.h"
#include "support/TerminalText.h"
#include "timing/Sleeper.h"
#include "update/CSpiUpdate.h"
#include "update/UpdateJournalObserver.h"
#include "update/UpdateRun.h"
#include "update/UpdateSleepLock.h"

#include <iostream>

namespace
{
UpdateRun::Facts FactsOfFile(const juce::File& file)
{
    UpdateRun::Facts facts;
    facts.program = UpdateRun::Program::Window;
    facts.file = file;
    return facts;
}
} // namespace

SystemUpdater::SystemUpdater(const juce::File& file) : SystemUpdater(FactsOfFile(file))
{
}

SystemUpdater::SystemUpdater(UpdateRun::Facts facts)
    : juce::ThreadWithProgressWindow("System Update", true, false, CancelTimeOutMs, "Cancel"),
      m_file(facts.file), m_facts(std::move(facts))
{
    if (auto* window = getAlertWindow())
        window->addKeyListener(&m_quitKey);
}

SystemUpdater::~SystemUpdater()
{
    if (auto* window = getAlertWindow())
        window->removeKeyListener(&m_quitKey);
    // Stop here rather than in the base, while run() can still reach this object.
    stopThread(CancelTimeOutMs);
}

bool SystemUpdater::runThread(juce::Thread::Priority priority)
{
    // The modal loop below is the message thread's own.
    JUCE_ASSERT_MESSAGE_THREAD
    constexpr int DispatchSliceMs = 5;
    m_bWindowClosed = false;
    launchThread(priority);

    auto* const manager = juce::MessageManager::getInstance();
    while (!m_bWindowClosed)
    {
        if (manager->runDispatchLoopUntil(DispatchSliceMs))
            continue;
        // The loop has been told to quit: it dispatches nothing any more, so the window's
        // timer will never close it. The update is not cut short; wait for its end here (the
        // runner lets the engine's closing listener calls give up on the message thread).
        waitForThreadToExit(-1);
        if (auto* window = getAlertWindow())
        {
            window->exitModalState(0);
            window->setVisible(false);
        }
        break;
    }
    return true;
}

bool SystemUpdater::QuitKeyListener::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    if (key != juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0))
        return false;
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
    return true;
}

void SystemUpdater::threadComplete(bool)
{
    JUCE_ASSERT_MESSAGE_THREAD
    m_bWindowClosed = true;
}

// There is no cancel button: the update always runs to its end, so a request to stop the
// thread is not looked at.
void SystemUpdater::run()
{
    UpdateRun updateRun(m_facts);
    // The journal keeps the run. The window shows nothing of it: why it could not is noted
    // on standard error, and the run goes on.
    updateRun.AddObserver(std::make_shared<UpdateJournalObserver>(
        [](const std::string& warning)
        {
            std::cerr << UpdateJournalObserver::ProgramName(UpdateRun::Program::Window)
                      << ": warning: " << TerminalText::Escape(warning) << std::endl;
        }));
    // Sleep and shutdown wait while the DAC is written; without the lock the window has
    // nothing to say.
    updateRun.AddObserver(std::make_shared<UpdateSleepLock>(ProductInfo::kName));
    const std::shared_ptr<Sleeper> sleeper = Sleeper::Periodic();
    updateRun.Execute([this](double progress) { setProgress(progress); },
                      [&sleeper](int milliseconds) { sleeper->Sleep(milliseconds); });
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
