#pragma once

#include "ProductInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class InstanceLock;
class MainWindow;
class MessageLoopWake;
class QuitSignals;
class XEventQueueWatch;

// The process's GUI application object: names the program, allows one running copy, starts
// the process-wide services and the main window in a fixed order and stops them again.
class Application : public juce::JUCEApplication
{
public:
    static constexpr const char* Name = ProductInfo::kTitle;
    // The exit status when no display can be opened (no DISPLAY, or one nobody serves).
    static constexpr int NoDisplayExitStatus = 1;

    Application();
    ~Application() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;

    // Every quit request (the close button, the window manager, SIGINT, SIGTERM, SIGHUP)
    // comes here. While an update runs it is remembered instead: the DAC must receive the
    // whole image, so the application quits once the update has ended.
    void systemRequestedQuit() override;

    // Quits from inside a message callback that has run a modal loop (the update's): the
    // quit itself, then a wake-up so that the event loop sees it without waiting for some
    // later event. Without an application object it only quits.
    static void quitAfterModalLoop();

    // Marks a firmware update as running for its lifetime. Without an application object
    // (components built on their own) it does nothing.
    class UpdateInProgress
    {
    public:
        UpdateInProgress();
        ~UpdateInProgress();
        UpdateInProgress(const UpdateInProgress&) = delete;
        UpdateInProgress& operator=(const UpdateInProgress&) = delete;

        // True when a quit was asked for while the update ran.
        bool quitRequested() const;

    private:
        Application* const m_pApplication;
    };

private:
    std::unique_ptr<InstanceLock> instanceLock;
    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<MessageLoopWake> loopWake;
    std::unique_ptr<XEventQueueWatch> xEventQueueWatch;
    std::unique_ptr<MainWindow> mainWindow;
    bool updateRunning = false;
    bool quitAfterUpdate = false;
};
