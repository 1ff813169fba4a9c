#pragma once

#include "helpers/VirtualSleeper.h"
#include "timing/Sleeper.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// A virtual sleeper that also holds the sleeping thread at chosen pauses (by their 0-based
// place in the run) until the test lets it go, so a test can look at the system while the
// engine stands at a known point.
class HoldingSleeper final : public Sleeper
{
public:
    explicit HoldingSleeper(std::set<std::size_t> holdAt);

    void Sleep(int milliseconds) override;

    std::vector<int> Pauses() const { return m_recorder.Pauses(); }
    // The index of the pause a thread is held in now, if any.
    std::optional<std::size_t> Held() const;
    // Lets the held thread go on.
    void ReleaseHeld();
    // Lets the held thread go on once it has been asked to exit (juce::Thread), so a test
    // sees what the rest of its run does after that request.
    void ReleaseHeldWhenAskedToExit();
    // Holds nothing any more and frees a held thread (the failure path of a test).
    void ReleaseAll();

private:
    VirtualSleeper m_recorder;
    const std::set<std::size_t> m_holdAt;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_next = 0;
    std::optional<std::size_t> m_held;
    bool m_releasedAll = false;
    bool m_releaseOnExitSignal = false;
    bool m_heldThreadAskedToExit = false;
};
