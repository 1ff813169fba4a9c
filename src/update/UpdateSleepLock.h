#pragma once

#include "support/SleepInhibitor.h"
#include "update/UpdateRun.h"

#include <functional>
#include <memory>
#include <string>

// Holds off sleep and shutdown for one run: takes the login manager's lock (SleepInhibitor)
// before the first update message and gives it back when the run has ended, whatever its
// result. Without a lock the run goes on as before; the front end is told why, once.
class UpdateSleepLock final : public UpdateRun::Observer
{
public:
    // Told, on the executing thread, when no lock could be taken.
    using NotHeld = std::function<void(const std::string& reason)>;

    // who: the program's name, as the desktop shows it.
    explicit UpdateSleepLock(std::string who, NotHeld notHeld = {});

    void BeforeFirstUpdateMessage(const UpdateRun::Facts&) override;
    void RunEnded(const UpdateRun::Facts&, const UpdateRun::Result&) override;

private:
    const std::string m_who;
    const NotHeld m_notHeld;
    std::unique_ptr<SleepInhibitor> m_inhibitor;
};
