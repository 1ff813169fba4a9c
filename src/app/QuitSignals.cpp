/*
 * Connects the signal pipe to the message loop: a callback on its read end turns what the pipe
 * holds into a quit-handler call, and the destructor removes it.
 */
#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

QuitSignals::QuitSignals(std::function<void()> onQuitRequest)
    : m_onQuitRequest(std::move(onQuitRequest))
{
    if (!m_pipe.IsActive())
        return;
    // A signal that came before this callback is registered waits in the pipe.
    juce::LinuxEventLoop::registerFdCallback(m_pipe.Fd(),
                                             [this](int)
                                             {
                                                 // Nothing happens when Take yields 0 or no handler
                                                 // was given.
                                                 if (m_pipe.Take() != 0 && m_onQuitRequest)
                                                     m_onQuitRequest();
                                             });
}

QuitSignals::~QuitSignals()
{
    if (m_pipe.IsActive())
        juce::LinuxEventLoop::unregisterFdCallback(m_pipe.Fd());
}
