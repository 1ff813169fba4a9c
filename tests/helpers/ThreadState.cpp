#include "helpers/ThreadState.h"

#include <fstream>
#include <iterator>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace ThreadState
{
pid_t CurrentId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool IsAsleep(pid_t thread)
{
    // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses, so the state
    // is found after the last ')'.
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

void NameCurrent(const char* name)
{
    const std::string shortName = std::string(name).substr(0, 15);
    ::pthread_setname_np(::pthread_self(), shortName.c_str());
}
} // namespace ThreadState
