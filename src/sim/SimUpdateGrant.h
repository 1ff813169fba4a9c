#pragma once

#include "platform/KernelMessages.h"
#include "platform/Status.h"
#include "sim/CallContext.h"
#include "sim/SimCallLog.h"

#include <cstdint>

namespace sim
{
// One DAC's update grant: the connection that owns the DAC's update messages from an accepted
// ready command until the run ends, and when it last sent one. A holder that has gone quiet
// for kIdleMicros loses the grant to another connection. Times are the clock of the kernel's
// call log, read only when a decision needs it. Not thread-safe: the kernel holds its lock.
class SimUpdateGrant
{
public:
    // Far above the longest pause of an update (500 ms).
    static constexpr std::uint64_t kIdleMicros = 5000000;

    // Data bytes and the update's commands; the firmware, signal type and member id queries
    // are not.
    static bool IsUpdateMessage(const CallContext& context);

    // The connection that holds the update now: 0 when none does, or when its holder has
    // gone quiet for another connection.
    platform::BackendId ActiveHolder(platform::BackendId asking, const SimCallLog& clock) const;
    // The answer of the grant query, read-only.
    std::uint64_t Answer(platform::BackendId asking, const SimCallLog& clock) const;
    // Whether the connection may send this message to the DAC now.
    platform::Status CheckAccess(platform::BackendId connection, const CallContext& context,
                                 const SimCallLog& clock);
    // After the DAC handled an update message: an accepted ready grants the run to the
    // connection; the holder's messages keep it; the end of the run (running false) ends it.
    void Follow(platform::BackendId connection, const CallContext& context, bool running,
                const SimCallLog& clock);
    // Ends the grant if the connection holds it.
    void ReleaseIfHeldBy(platform::BackendId connection);
    void Reset();

private:
    platform::BackendId m_holder = 0;
    std::uint64_t m_lastMicros = 0;
};
} // namespace sim
