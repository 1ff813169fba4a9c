#pragma once

#include "support/SignalPipe.h"

#include <juce_core/juce_core.h>

#include <functional>

// Turns SIGINT, SIGTERM and SIGHUP into one orderly quit request on the message thread,
// where the application decides what a quit means at that moment (it waits for a running
// update). The message loop watches the signal pipe; several signals in a row are one
// request. One instance at a time; the signals' earlier handling comes back when it goes.
class QuitSignals
{
public:
    explicit QuitSignals(std::function<void()> onQuitRequest);
    ~QuitSignals();

    // False when the pipe could not be made; the signals then keep their earlier handling.
    bool isActive() const { return m_pipe.IsActive(); }

private:
    std::function<void()> m_onQuitRequest;
    SignalPipe m_pipe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuitSignals)
};
