#pragma once

#include <cstdint>
#include <string>

// Names one process of one boot of the machine: its id, the boot it runs in and the moment it
// started (in clock ticks since boot). A process id alone is reused; with the boot and the
// start it names that process and no later one, so a record of it can tell whether it still
// runs long after it was written.
struct ProcessIdentity
{
    long pid = 0;
    std::string bootId;           // empty when unknown
    std::uint64_t startTicks = 0; // 0 when unknown

    // The calling process.
    static ProcessIdentity Current();

    // Whether the process still runs. A process that has ended but was not yet reaped (a
    // zombie) has ended. Without boot and start the process id alone decides.
    bool IsRunning() const;

    bool operator==(const ProcessIdentity& other) const
    {
        return pid == other.pid && bootId == other.bootId && startTicks == other.startTicks;
    }
    bool operator!=(const ProcessIdentity& other) const { return !(*this == other); }
};
