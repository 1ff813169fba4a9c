#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace
{
// The one thing a signal handler may reach: the pipe's write end (-1 when none).
std::atomic<int> signalPipe{-1};

void onSignal(int)
{
    const int savedErrno = errno;
    const int fd = signalPipe.load();
    if (fd >= 0)
    {
        const char byte = 'q';
        // A full pipe already holds a pending request; losing this byte loses nothing.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuitRequest)
    : m_onQuitRequest(std::move(onQuitRequest))
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = fds[0];
    m_writeFd = fds[1];
    signalPipe = m_writeFd;

    juce::LinuxEventLoop::registerFdCallback(m_readFd, [this](int fd) { onReadable(fd); });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
    {
        // A signal the process was started to ignore (nohup, for instance) stays ignored.
        m_installed[i] = ::sigaction(Signals[i], nullptr, &m_previous[i]) == 0 &&
                         m_previous[i].sa_handler != SIG_IGN &&
                         ::sigaction(Signals[i], &action, nullptr) == 0;
    }
}

QuitSignals::~QuitSignals()
{
    if (m_readFd < 0)
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        if (m_installed[i])
            ::sigaction(Signals[i], &m_previous[i], nullptr);
    signalPipe = -1;
    juce::LinuxEventLoop::unregisterFdCallback(m_readFd);
    ::close(m_writeFd);
    ::close(m_readFd);
}

// Several signals in a row are one request.
void QuitSignals::onReadable(int fd)
{
    char buffer[64];
    bool any = false;
    for (;;)
    {
        const auto got = ::read(fd, buffer, sizeof(buffer));
        if (got > 0)
        {
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    if (any && m_onQuitRequest)
        m_onQuitRequest();
}
