#pragma once

#include <atomic>
#include <functional>
#include <future>

// A listener removal raced against a call of that listener in flight on another thread.
// The probe listener's callback calls OnCall(): its first call is held until the remover has
// either come back or blocked (seen in /proc, no pause), then it is released.
class InFlightRemoval
{
public:
    // The probe listener's callback body.
    void OnCall();

    // Runs walk() on a walker thread until the probe's call is held, then remove() on a
    // remover thread; returns when both have ended.
    void Run(const std::function<void()>& walk, const std::function<void()>& remove);

    int Calls() const { return m_calls; }
    // remove() came back while the probe's call was still held.
    bool RemoveReturnedDuringCall() const { return m_bReturnedDuringCall; }
    // The probe's call was still running when remove() came back.
    bool CallRanAtReturn() const { return m_bCallRanAtReturn; }

private:
    std::atomic<int> m_calls{0};
    std::atomic<bool> m_bCallRunning{false};
    std::atomic<bool> m_bRemoveReturned{false};
    std::atomic<bool> m_bCallRanAtReturn{false};
    bool m_bReturnedDuringCall = false;
    std::promise<void> m_entered;
    std::promise<void> m_release;
    std::shared_future<void> m_released{m_release.get_future().share()};
};
