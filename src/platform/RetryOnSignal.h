#pragma once

#include <cerrno>

namespace platform
{
// Makes a system call again while a signal interrupts it (-1 with errno EINTR), and returns
// what it returned last; errno is the call's own.
//
//     const ssize_t got = RetryOnSignal([&] { return ::read(fd, buffer, size); });
template <typename Call> auto RetryOnSignal(Call&& call) -> decltype(call())
{
    for (;;)
    {
        const auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}

} // namespace platform
