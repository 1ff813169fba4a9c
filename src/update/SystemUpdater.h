#pragma once

#include "update/UpdateRun.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// Runs one firmware update behind a modal "System Update" window with a progress bar and
// no cancel button. runThread() returns when the engine has completely ended, its closing
// pause and listener calls included; the outcome is the engine's error text. The run itself
// is an UpdateRun, as on the command line.
class SystemUpdater : public juce::ThreadWithProgressWindow
{
public:
    explicit SystemUpdater(const juce::File& file);
    // A run whose DAC is known (serial, firmware before), for the run's observers.
    explicit SystemUpdater(UpdateRun::Facts facts);
    ~SystemUpdater() override;

    // The base's modal loop, except that a quit of the message loop while the update runs
    // neither stops the update nor leaves this spinning: the update still runs to its end,
    // and this returns once it has. Always true (there is no cancel button).
    bool runThread(juce::Thread::Priority priority = juce::Thread::Priority::normal);

    void run() override;
    void threadComplete(bool userPressedCancel) override;

    // Executes the engine for the run (UpdateRun), which watches m_bFinished.
    class UpdateThread : public juce::Thread
    {
    public:
        explicit UpdateThread(const juce::File& file);
        ~UpdateThread() override;

        void run() override;

        const juce::File m_file;
        std::atomic<bool> m_bFinished{false};

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdateThread)
    };

    static constexpr int ProgressPollMs = UpdateRun::ProgressPollMs;
    static constexpr int CancelTimeOutMs = 10000;

private:
    // The progress window takes no key: Escape neither cancels nor hides the write (the base
    // turns Escape off for a window without a cancel button). The desktop's quit key, Ctrl+Q,
    // stays what it is in the application's other windows: a quit request, which the
    // application keeps until the update has ended.
    class QuitKeyListener final : public juce::KeyListener
    {
    public:
        bool keyPressed(const juce::KeyPress& key, juce::Component*) override;
    };

    const juce::File m_file;
    // The run's facts, the file included.
    const UpdateRun::Facts m_facts;
    QuitKeyListener m_quitKey;
    // Set on the message thread when the base has closed the window.
    bool m_bWindowClosed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SystemUpdater)
};
