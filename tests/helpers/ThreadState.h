#pragma once

#include <sys/types.h>

// What the kernel says about the threads of this process, so a test can see that a thread
// is blocked instead of guessing with a pause.
namespace ThreadState
{
// The calling thread's kernel id.
pid_t CurrentId();

// True when the thread is asleep (blocked in a wait), as /proc reports it.
bool IsAsleep(pid_t thread);

// Names the calling thread (at most 15 characters are kept).
void NameCurrent(const char* name);
} // namespace ThreadState
