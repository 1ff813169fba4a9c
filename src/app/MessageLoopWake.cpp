#include "app/MessageLoopWake.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <unistd.h>

MessageLoopWake::MessageLoopWake()
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd.Reset(ends[0]);
    m_writeEnd.Reset(ends[1]);
    juce::LinuxEventLoop::registerFdCallback(m_readEnd.Get(), [this](int) { Drain(); });
}

MessageLoopWake::~MessageLoopWake()
{
    // The loop lets go of the read end before it closes.
    if (m_readEnd.IsValid())
        juce::LinuxEventLoop::unregisterFdCallback(m_readEnd.Get());
}

void MessageLoopWake::Wake()
{
    if (!m_writeEnd.IsValid())
        return;
    const char byte = 1;
    // A full pipe already wakes the loop.
    [[maybe_unused]] const auto written = ::write(m_writeEnd.Get(), &byte, 1);
}

void MessageLoopWake::Drain()
{
    char bytes[64];
    while (::read(m_readEnd.Get(), bytes, sizeof bytes) > 0)
    {
    }
}
