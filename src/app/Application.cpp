#include "app/Application.h"

#include "app/DisplayCheck.h"
#include "app/InstanceLock.h"
#include "app/MainWindow.h"
#include "app/MessageLoopWake.h"
#include "app/QuitSignals.h"
#include "app/XEventQueueWatch.h"
#include "device/CZQDacControlSingleton.h"
#include "lookandfeel/LookAndFeels.h"
#include "support/CZRBResource.h"

#include <cstdio>

Application::Application() = default;

Application::~Application() = default;

const juce::String Application::getApplicationName()
{
    return Name;
}

const juce::String Application::getApplicationVersion()
{
    return {};
}

// One copy per user is kept by the instance lock in initialise(). The framework's own lock
// lives in the temporary folder shared by every user, where another user could hold it.
bool Application::moreThanOneInstanceAllowed()
{
    return true;
}

void Application::initialise(const juce::String&)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (const auto problem = DisplayCheck::Problem())
    {
        std::fprintf(stderr, "%s\n", problem->toRawUTF8());
        setApplicationReturnValue(NoDisplayExitStatus);
        quit();
        return;
    }
    instanceLock = std::make_unique<InstanceLock>(InstanceLock::FolderForCurrentUser());
    if (instanceLock->Acquire() == InstanceLock::Result::HeldElsewhere)
    {
        // This user's copy already runs: leave at once, quietly.
        quit();
        return;
    }
    quitSignals = std::make_unique<QuitSignals>([this] { systemRequestedQuit(); });
    loopWake = std::make_unique<MessageLoopWake>();
    xEventQueueWatch = std::make_unique<XEventQueueWatch>();

    CZRBSingleton<CZRBResource>::CreateInstance();
    Vellorin::LookAndFeels::getInstance()->initialize();
    mainWindow = std::make_unique<MainWindow>();
}

void Application::shutdown()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The panels leave the DAC control's listener lists as the window goes; their callbacks
    // give up waiting for the message thread, which no longer runs its loop.
    mainWindow = nullptr;
    CZRBSingleton<CZRBResource>::DestroyInstance();
    CZQDacControlSingleton::DestroyInstance();
    quitSignals = nullptr;
    xEventQueueWatch = nullptr;
    loopWake = nullptr;
    instanceLock = nullptr;
}

void Application::quitAfterModalLoop()
{
    JUCE_ASSERT_MESSAGE_THREAD
    quit();
    auto* const application = dynamic_cast<Application*>(juce::JUCEApplicationBase::getInstance());
    if (application != nullptr && application->loopWake != nullptr)
        application->loopWake->Wake();
}

void Application::systemRequestedQuit()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (updateRunning)
    {
        quitAfterUpdate = true;
        return;
    }
    quit();
}

Application::UpdateInProgress::UpdateInProgress()
    : m_pApplication(dynamic_cast<Application*>(juce::JUCEApplicationBase::getInstance()))
{
    if (m_pApplication == nullptr)
        return;
    // The flags are read and written on the message thread only.
    JUCE_ASSERT_MESSAGE_THREAD
    m_pApplication->updateRunning = true;
    m_pApplication->quitAfterUpdate = false;
}

Application::UpdateInProgress::~UpdateInProgress()
{
    if (m_pApplication != nullptr)
        m_pApplication->updateRunning = false;
}

bool Application::UpdateInProgress::quitRequested() const
{
    return m_pApplication != nullptr && m_pApplication->quitAfterUpdate;
}
