#include "app/Application.h"

#include "app/MainWindow.h"
#include "device/CZQDacControlSingleton.h"
#include "lookandfeel/LookAndFeels.h"
#include "support/CZRBResource.h"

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

bool Application::moreThanOneInstanceAllowed()
{
    return false;
}

void Application::initialise(const juce::String&)
{
    CZRBSingleton<CZRBResource>::CreateInstance();
    Vellorin::LookAndFeels::getInstance()->initialize();
    mainWindow = std::make_unique<MainWindow>();
}

void Application::shutdown()
{
    // The panels leave the DAC control's listener lists as the window goes; their callbacks
    // give up waiting for the message thread, which no longer runs its loop.
    mainWindow = nullptr;
    CZRBSingleton<CZRBResource>::DestroyInstance();
    CZQDacControlSingleton::DestroyInstance();
}
