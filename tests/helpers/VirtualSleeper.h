#pragma once

#include "timing/Sleeper.h"

#include <condition_variable>
#include <mutex>
#include <vector>

// A sleeper for tests: every pause is recorded and returns at once. In gated mode a pause
// holds its thread until the test releases it with Step(), so a periodic loop advances
// exactly one period per step.
class VirtualSleeper final : public Sleeper
{
public:
    void Sleep(int milliseconds) override;

    std::vector<int> Pauses() const;
    void ClearPauses();

    void SetGated(bool gated);
    // Waits (bounded, for failure reports only) until a thread is held in a pause.
    bool WaitUntilSleeping(int timeoutMs = 10000);
    // Releases one held pause; with no pause held, the next pause passes at once.
    void Step();
    // Waits until a thread is held, releases it and waits until it is held again, so one
    // whole period of the loop has run when it returns.
    bool RunOnePeriod(int timeoutMs = 10000);
    // Ends gating and frees every held thread (call before stopping a gated thread).
    void Release();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_pauses;
    bool m_gated = false;
    int m_sleeping = 0;
    long m_permits = 0;
    long m_entered = 0;
};
