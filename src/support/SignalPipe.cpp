/*
 * Installs handlers for the listed signals that write each signal's number as one byte into a
 * non-blocking pipe, and lets the program's loop read those bytes back with Take. The constructor
 * publishes the write end through the atomic before installing any handler. The destructor
 * restores the saved actions before clearing the atomic and closing both ends, so no handler
 * writes into a closed descriptor.
 */
#include "support/SignalPipe.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace
{
// The one thing the handler may reach: the pipe's write end (-1 when none).
std::atomic<int> signalPipeFd{-1};

void OnSignal(int signal)
{
    // write may change errno, and the interrupted code may be in the middle of reading it.
    const int savedErrno = errno;
    const int fd = signalPipeFd.load();
    if (fd >= 0)
    {
        const char byte = static_cast<char>(signal);
        // A full pipe already holds pending signals; losing this byte loses nothing.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

SignalPipe::SignalPipe()
{
    int fds[2] = {-1, -1};
    // Non-blocking, so a handler never stalls on a full pipe and Take stops once the pipe is
    // empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = fds[0];
    m_writeFd = fds[1];
    signalPipeFd = m_writeFd;

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
    {
        // A signal found ignored is left alone, and m_installed records which actions the
        // destructor must put back.
        m_installed[i] = ::sigaction(Signals[i], nullptr, &m_previous[i]) == 0 &&
                         m_previous[i].sa_handler != SIG_IGN &&
                         ::sigaction(Signals[i], &action, nullptr) == 0;
    }
}

SignalPipe::~SignalPipe()
{
    if (m_readFd < 0)
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        if (m_installed[i])
            ::sigaction(Signals[i], &m_previous[i], nullptr);
    signalPipeFd = -1;
    ::close(m_writeFd);
    ::close(m_readFd);
}

int SignalPipe::Take()
{
    if (m_readFd < 0)
        return 0;
    int last = 0;
    char buffer[64];
    for (;;)
    {
        const auto got = ::read(m_readFd, buffer, sizeof(buffer));
        if (got > 0)
        {
            // Only the last byte of each chunk matters: if SIGINT and then SIGTERM arrive, Take
            // returns SIGTERM's number.
            last = static_cast<unsigned char>(buffer[got - 1]);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The pipe is empty (EAGAIN), or another error occurred.
        break;
    }
    return last;
}
