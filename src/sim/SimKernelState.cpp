/*
 * Makes the changes of plugging and unplugging a DAC and delivers the notices they produce.
 * PlugLocked, UnplugLocked and Announce expect the caller to hold mutex and only gather notices;
 * Push delivers them afterwards to the attached sink.
 */
#include "sim/SimKernelState.h"

namespace sim
{
SimKernelState::Dac* SimKernelState::FindDac(DacId id)
{
    auto found = dacs.find(id);
    // Null for an unknown id.
    return found != dacs.end() ? &found->second : nullptr;
}

void SimKernelState::PlugLocked(DacId id, Dac& dac, Notices& notices)
{
    // Each plug builds fresh entries with new ids; the service is the last of them.
    dac.entries = registry.AddBranch(id, dac.dac->GetConfig(), nextId);
    dac.service = dac.entries.back();
    dac.plugged = true;
    dac.dac->OnPlug();
    Announce(dac.service, platform::MatchingNotice::Publish, notices);
}

void SimKernelState::UnplugLocked(DacId id, Dac& dac, Notices& notices)
{
    // Announced first: the terminate notices hand the service out, so it stays while held.
    Announce(dac.service, platform::MatchingNotice::Terminate, notices);
    // Entries a client still holds stay, inactive; the others are erased.
    registry.Deactivate(dac.entries);
    // Connections stay in the map, only marked dead, until their clients close them.
    for (auto& [connectionId, connection] : connections)
    {
        if (connection.dac == id)
            connection.alive = false;
    }
    dac.plugged = false;
    dac.dac->OnUnplug();
    dac.grant.Reset();
}

void SimKernelState::Announce(platform::BackendId service, platform::MatchingNotice notice,
                              Notices& notices)
{
    const std::string& className = registry.Find(service)->className;
    for (const auto& [registrationId, registration] : registrations)
    {
        // Each registration of the same notice kind and class gets one notice, and the service is
        // marked held for it.
        if (registration.notice == notice && registration.className == className)
        {
            notices.services.push_back(platform::ServiceNotice{registrationId, {service}});
            registry.Hand({service});
        }
    }
}

int SimKernelState::OpenConnectionsLocked(DacId id) const
{
    int count = 0;
    for (const auto& [connectionId, connection] : connections)
    {
        if (connection.dac == id && connection.alive)
            ++count;
    }
    return count;
}

void SimKernelState::ReleaseGrantsOf(platform::BackendId connection)
{
    for (auto& [id, dac] : dacs)
        dac.grant.ReleaseIfHeldBy(connection);
}

void SimKernelState::Push(Notices& notices)
{
    // With nothing gathered it returns without taking the lock.
    if (notices.services.empty() && notices.queues.empty())
        return;
    std::shared_ptr<platform::NoticeSink> target;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only finding the sink takes the lock; the sink's calls below run without Push holding
        // it.
        target = sink.lock();
    }
    if (target == nullptr)
        return;
    for (const auto& notice : notices.services)
        target->OnServiceNotice(notice);
    for (const auto& notice : notices.queues)
        target->OnQueueNotice(notice);
}
} // namespace sim
