#pragma once

#include "platform/KernelMessages.h"
#include "platform/NoticeSink.h"
#include "sim/CallContext.h"
#include "sim/SimCallFaults.h"
#include "sim/SimCallLog.h"
#include "sim/SimDac.h"
#include "sim/SimOperationFaults.h"
#include "sim/SimRegistry.h"
#include "sim/SimUpdateGrant.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sim
{
// What the simulated kernel holds: its DACs with their registry entries, faults and update
// grants, the clients' registrations, ports and connections, the call log. Shared by the
// kernel's request handling and its controls; every member is guarded by mutex (the call log
// has its own lock). Notices are gathered under the lock and pushed after it is released.
class SimKernelState
{
public:
    struct Connection
    {
        DacId dac = 0;
        bool alive = true;
        platform::BackendId port = 0;
    };
    struct Registration
    {
        std::string className;
        platform::MatchingNotice notice = platform::MatchingNotice::Publish;
    };
    struct Dac
    {
        std::unique_ptr<SimDac> dac;
        bool plugged = false;
        platform::BackendId service = 0;
        std::vector<platform::BackendId> entries;
        SimCallFaults faults;
        SimUpdateGrant grant;
    };
    struct Notices
    {
        std::vector<platform::ServiceNotice> services;
        std::vector<platform::QueueNotice> queues;
    };

    Dac* FindDac(DacId id);

    // Runs a change on a known DAC (its kernel record, or the simulated DAC) under the lock.
    template <typename Change> void WithDacRecord(DacId id, Change&& change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Dac* found = FindDac(id))
            change(*found);
    }
    template <typename Change> void WithDac(DacId id, Change&& change)
    {
        WithDacRecord(id, [&](Dac& found) { change(*found.dac); });
    }

    void PlugLocked(DacId id, Dac& dac, Notices& notices);
    // Its connections die and a running update is interrupted.
    void UnplugLocked(DacId id, Dac& dac, Notices& notices);
    void Announce(platform::BackendId service, platform::MatchingNotice notice, Notices& notices);
    int OpenConnectionsLocked(DacId id) const;
    void ReleaseGrantsOf(platform::BackendId connection);
    // Hands the notices to the attached sink; takes the lock only to find it.
    void Push(Notices& notices);

    std::mutex mutex;
    std::weak_ptr<platform::NoticeSink> sink;
    platform::BackendId nextId = 1;
    DacId nextDac = 1;
    std::map<DacId, Dac> dacs;
    SimRegistry registry;
    std::map<platform::BackendId, Connection> connections;
    std::map<platform::BackendId, Registration> registrations;
    std::set<platform::BackendId> ports;
    SimOperationFaults operationFaults;
    std::shared_ptr<const std::function<void(const CallContext&)>> hook;

    SimCallLog log;
};
} // namespace sim
