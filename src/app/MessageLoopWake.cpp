#include "app/MessageLoopWake.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <unistd.h>

MessageLoopWake::MessageLoopWake()
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    juce::LinuxEventLoop::registerFdCallback(m_readEnd, [this](int) { Drain(); });
}

MessageLoopWake::~MessageLoopWake()
{
    if (m_readEnd < 0)
        return;
    juce::LinuxEventLoop::unregisterFdCallback(m_readEnd);
    ::close(m_readEnd);
    ::close(m_writeEnd);
}

void MessageLoopWake::Wake()
{
    if (m_writeEnd < 0)
        return;
    const char byte = 1;
    // A full pipe already wakes the loop.
    [[maybe_unused]] const auto written = ::write(m_writeEnd, &byte, 1);
}

void MessageLoopWake::Drain()
{
    char bytes[64];
    while (::read(m_readEnd, bytes, sizeof bytes) > 0)
    {
    }
}
