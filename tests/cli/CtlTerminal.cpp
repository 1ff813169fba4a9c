/*
 * Starts vuxa-zp33ctl on a pseudo-terminal pair and collects what it writes there. The constructor
 * opens the master side and forks a child that opens the slave side as its controlling terminal,
 * sets the window size, puts the terminal on standard input, output and error, and runs the
 * program. ReadUntil calls ReadSome in a loop, which polls the master and appends each chunk to
 * m_screen, until the condition holds, the guard runs out or the terminal closes (m_closed). Wait
 * drains the terminal and then reaps the child, setting m_reaped so the destructor does not kill
 * an exited process.
 */
#include "CtlTerminal.h"

#include "CtlProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

CtlTerminal::CtlTerminal(const std::vector<std::string>& args)
{
    // O_NOCTTY keeps the master from becoming this test process's controlling terminal, and
    // O_CLOEXEC keeps it out of the program after exec.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
    {
        ADD_FAILURE() << "no pseudo-terminal";
        return;
    }
    const std::string slave = ::ptsname(m_master);
    const std::string program = CtlProcess::ProgramPath();
    // argv is built before the fork, so the child only opens, duplicates and execs between fork
    // and exec.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0)
    {
        // A session of its own whose controlling terminal is the slave side.
        ::setsid();
        const int fd = ::open(slave.c_str(), O_RDWR);
        // Exit code 126 means the child could not take the slave as its terminal, and 127 that
        // execv failed; Wait returns these like any other exit code.
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0)
            ::_exit(126);
        // A fixed 120 by 40 window gives the program the same width on every run.
        winsize size{};
        size.ws_col = 120;
        size.ws_row = 40;
        ::ioctl(fd, TIOCSWINSZ, &size);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // Closes the extra descriptor only when it is not one of the three standard ones just set.
        if (fd > 2)
            ::close(fd);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (m_pid < 0)
        ADD_FAILURE() << "cannot start " << program;
}

CtlTerminal::~CtlTerminal()
{
    // A child that Wait has not reaped is still running, or at least has not been collected, so it
    // is killed and collected here.
    if (m_pid > 0 && !m_reaped)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0)
        ::close(m_master);
}

bool CtlTerminal::ReadSome(int timeoutMs)
{
    if (m_master < 0)
        return false;
    pollfd entry{m_master, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    // A poll interrupted by a signal counts as progress, so ReadUntil loops again and works out
    // the time left anew.
    if (ready < 0 && errno == EINTR)
        return true;
    // Zero means the time ran out; a failed poll also ends the read.
    if (ready <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = ::read(m_master, buffer, sizeof(buffer));
    if (got > 0)
    {
        m_screen.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    if (got < 0 && errno == EINTR)
        return true;
    // EIO: every slave side has been closed, the program has ended.
    m_closed = true;
    return false;
}

bool CtlTerminal::ReadUntil(const std::function<bool(const std::string& screen)>& condition,
                            int guardMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!condition(m_screen))
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // The remaining time shrinks on each pass: with a guard of 120000 ms and 119000 ms already
        // spent, the next poll waits at most 1000 ms.
        if (left <= 0 || !ReadSome(static_cast<int>(left)))
            return condition(m_screen);
    }
    return true;
}

bool CtlTerminal::Type(const std::string& keys) const
{
    return m_master >= 0 &&
           ::write(m_master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

int CtlTerminal::Wait(int guardMs)
{
    if (m_pid <= 0)
        return -1;
    // The condition is never true, so this reads until the terminal closes or the guard runs out.
    ReadUntil([](const std::string&) { return false; }, guardMs);
    int status = 0;
    if (m_closed)
        ::waitpid(m_pid, &status, 0);
    else
    {
        ADD_FAILURE() << "vuxa-zp33ctl did not end; killed";
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_reaped = true;
    // A child ended by a signal, including the SIGKILL above, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
