#pragma once

#include "helpers/StandInLogind.h"
#include "sim/SimKernel.h"

#include <future>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

// Looks at an updater's sleep lock from the simulated driver's side, while the updater waits
// for the driver's answer: when the DAC receives the update's first message (the ready
// command) and its finish command, it notes the locks the stand-in login manager holds and
// the updater's descriptors that are such locks. A lock taken after the first message, or
// given back before the finish, shows here.
class UpdateLockProbe
{
public:
    struct Sample
    {
        std::vector<StandInLogind::Lock> held;
        std::size_t updaterLockFds = 0;
    };

    // Hooks into the kernel's calls until destroyed.
    UpdateLockProbe(sim::SimKernel& kernel, const StandInLogind& logind);
    ~UpdateLockProbe();

    UpdateLockProbe(const UpdateLockProbe&) = delete;
    UpdateLockProbe& operator=(const UpdateLockProbe&) = delete;

    // The updater's process, once started (the hook waits for it).
    void SetUpdater(pid_t pid);

    std::optional<Sample> AtFirstMessage() const;
    std::optional<Sample> AtFinish() const;

private:
    void OnCall(const sim::CallContext& call);
    Sample Take();

    sim::SimKernel& m_kernel;
    const StandInLogind& m_logind;
    std::promise<pid_t> m_updaterSet;
    std::shared_future<pid_t> m_updater{m_updaterSet.get_future().share()};
    mutable std::mutex m_mutex;
    std::optional<Sample> m_atFirstMessage;
    std::optional<Sample> m_atFinish;
};
