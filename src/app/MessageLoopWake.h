#pragma once

#include "platform/FileDescriptor.h"

// Wakes the message thread's event loop from a pipe of its own. JUCE's loop on X looks at a
// quit only after it has handled some event; a quit asked for inside a message callback that
// ran a modal loop can find it asleep with nothing left to handle, since the modal loop has
// already taken the events, and once the quit is posted no message gets through any more.
// Wake() makes one more event that the loop will handle.
class MessageLoopWake final
{
public:
    MessageLoopWake();
    ~MessageLoopWake();

    MessageLoopWake(const MessageLoopWake&) = delete;
    MessageLoopWake& operator=(const MessageLoopWake&) = delete;

    void Wake();

private:
    void Drain();

    platform::FileDescriptor m_readEnd;
    platform::FileDescriptor m_writeEnd;
};
