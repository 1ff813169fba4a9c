#include "PrivateDisplay.h"

#include "OutOfProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int DisplayFd = 3;
// Failure guards only: a server that has not answered by then is taken as broken.
constexpr int StartTimeoutMs = 20000;
constexpr int StopTimeoutMs = 10000;

// The server writes its display number, then a newline, to the descriptor once it accepts
// connections; the pipe's end without a number means it did not start.
juce::String ReadDisplayNumber(int fd)
{
    std::string text;
    const auto deadline =
        juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(StartTimeoutMs);
    while (text.find('\n') == std::string::npos)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return {};
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(deadline - now));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char buffer[32];
        const auto got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        text.append(buffer, static_cast<std::size_t>(got));
    }
    const juce::String number(text.substr(0, text.find('\n')));
    return number.containsOnly("0123456789") && number.isNotEmpty() ? number : juce::String();
}

void SetDisplayVariable(const std::optional<std::string>& value)
{
    if (value)
        ::setenv("DISPLAY", value->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}
} // namespace

PrivateDisplay::PrivateDisplay()
{
    if (const char* previous = std::getenv("DISPLAY"))
        m_previous = previous;

    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;

    // The server picks a free display number itself (-displayfd), so servers started side by
    // side never race for one.
    const std::string fd = std::to_string(DisplayFd);
    std::vector<std::string> args{"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                  "1280x800x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    m_server = ::fork();
    if (m_server == 0)
    {
        // The child: only calls that are safe between fork and exec. The server ends with the
        // test, also when the test is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        // (Made close-on-exec like every descriptor here; a copy on the agreed number is not.)
        if (pipeFds[1] == DisplayFd)
            ::fcntl(DisplayFd, F_SETFD, 0);
        else
            ::dup2(pipeFds[1], DisplayFd);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (m_server < 0)
    {
        ::close(pipeFds[0]);
        return;
    }

    const auto number = ReadDisplayNumber(pipeFds[0]);
    ::close(pipeFds[0]);
    if (number.isEmpty())
    {
        Stop();
        return;
    }

    const juce::String name = ":" + number;
    SetDisplayVariable(name.toStdString());
    const auto prepare = BinFolder().getChildFile("vuxa-x-prepare");
    if (!RunCommand({prepare.getFullPathName()}).has_value())
    {
        SetDisplayVariable(m_previous);
        Stop();
        return;
    }
    m_name = name;
}

PrivateDisplay::~PrivateDisplay()
{
    if (IsValid())
        SetDisplayVariable(m_previous);
    Stop();
}

void PrivateDisplay::Stop()
{
    if (m_server <= 0)
        return;
    ::kill(m_server, SIGTERM);
    const bool ended =
        WaitFor([this] { return ::waitpid(m_server, nullptr, WNOHANG) != 0; }, StopTimeoutMs);
    if (!ended)
    {
        ::kill(m_server, SIGKILL);
        ::waitpid(m_server, nullptr, 0);
    }
    m_server = -1;
}
