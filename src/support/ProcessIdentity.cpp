#include "support/ProcessIdentity.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
std::string BootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

struct ProcStat
{
    char state = 0;
    std::uint64_t startTicks = 0;
};

// The state (field 3) and start time (field 22) of /proc/<pid>/stat. The command name (field
// 2) stands in parentheses and may hold spaces and parentheses itself: the fields after it
// are counted from its last ')'.
bool ReadProcStat(long pid, ProcStat& stat)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index)
    {
        if (index == 3)
            stat.state = field.empty() ? 0 : field[0];
        else if (index == 22)
        {
            stat.startTicks = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
}
} // namespace

ProcessIdentity ProcessIdentity::Current()
{
    ProcessIdentity identity;
    identity.pid = static_cast<long>(::getpid());
    identity.bootId = BootId();
    ProcStat stat;
    if (ReadProcStat(identity.pid, stat))
        identity.startTicks = stat.startTicks;
    return identity;
}

bool ProcessIdentity::IsRunning() const
{
    if (pid <= 0 || pid > static_cast<long>(INT32_MAX))
        return false;
    if (!bootId.empty())
    {
        const std::string now = BootId();
        if (!now.empty() && now != bootId)
            return false;
    }
    ProcStat stat;
    if (ReadProcStat(pid, stat))
    {
        if (stat.state == 'Z' || stat.state == 'X')
            return false;
        return startTicks == 0 || stat.startTicks == startTicks;
    }
    // No process folder to read (no /proc): ask the kernel whether the id is taken.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
