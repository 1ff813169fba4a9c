/*
 * Runs the vuxa-zp33ctl binary found beside the test executable as a child through posix_spawn,
 * with pipes on its three standard streams. The constructor starts it; ReadSome polls both output
 * pipes and appends what arrives, ReadUntil and Wait loop over it against a deadline, and Reaped
 * records the status once waitpid collects the child. Run and RunByName do the whole cycle in one
 * call, and the destructor kills and collects any child not yet reaped.
 */
#include "CtlProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

std::string CtlProcess::ProgramPath()
{
    char self[PATH_MAX] = {};
    // readlink adds no terminating null, so one byte is kept free; on failure path stays empty,
    // rfind gives npos, npos + 1 wraps to 0 and the bare name vuxa-zp33ctl is returned.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1) + "vuxa-zp33ctl";
}

CtlProcess::Result CtlProcess::Run(const std::vector<std::string>& args, const std::string& input)
{
    CtlProcess process(args, input);
    return process.Wait();
}

CtlProcess::Result CtlProcess::RunByName(const std::vector<std::string>& args,
                                         const std::string& folder)
{
    CtlProcess process(args, {}, folder);
    return process.Wait();
}

CtlProcess::CtlProcess(const std::vector<std::string>& args, const std::string& input,
                       const std::string& folder, const std::string& copy)
{
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps every pipe end out of the child except the three that dup2 puts on 0, 1 and
    // 2, which stay open across exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "pipes";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const std::string program = copy.empty() ? ProgramPath() : copy;
    // Started by name, argv[0] is only the part after the last slash: /a/b/vuxa-zp33ctl gives
    // vuxa-zp33ctl.
    std::string name = folder.empty() ? program : program.substr(program.rfind('/') + 1);
    std::vector<char*> argv{name.data()};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawn returns an error number; nonzero means no child, and m_pid of -1 makes Wait
    // return at once.
    if (spawned != 0)
    {
        ADD_FAILURE() << "cannot start " << program;
        m_pid = -1;
    }
    // The input is small (an answer to a question): it fits the pipe at once.
    if (!input.empty())
    {
        [[maybe_unused]] const auto written = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    m_outFd = out[0];
    m_errFd = err[0];
}

CtlProcess::~CtlProcess()
{
    // Killing and collecting an unreaped child leaves neither a running process nor a zombie
    // behind a failed test.
    if (m_pid > 0 && !m_reaped)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_outFd >= 0)
        ::close(m_outFd);
    if (m_errFd >= 0)
        ::close(m_errFd);
}

bool CtlProcess::ReadSome(int timeoutMs)
{
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    if (m_outFd < 0 && m_errFd < 0)
        return false;
    // poll ignores a negative fd, so an ended stream is skipped; an interrupted poll counts as a
    // round so the caller tries again.
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR)
        return true;
    if (ready <= 0)
        return false;
    for (int i = 0; i < 2; ++i)
    {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        // At most 4096 bytes per ready stream per round; end of file or a read error closes that
        // stream and marks it -1, which is how Wait sees both streams end.
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
        if (got > 0)
        {
            (i == 0 ? m_result.out : m_result.err).append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        ::close(fds[i].fd);
        (i == 0 ? m_outFd : m_errFd) = -1;
    }
    return true;
}

bool CtlProcess::ReadUntil(const std::function<bool(const std::string& out)>& condition,
                           int guardMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    // The condition is tested before every round and once more after the deadline or the end of
    // the streams, so output already read is never missed.
    while (!condition(m_result.out))
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !ReadSome(static_cast<int>(left)))
            return condition(m_result.out);
    }
    return true;
}

bool CtlProcess::HasExited()
{
    if (m_reaped)
        return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    Reaped(status);
    return true;
}

bool CtlProcess::Signal(int signal) const
{
    // After reaping, the pid may belong to another process, so no signal is sent.
    return m_pid > 0 && !m_reaped && ::kill(m_pid, signal) == 0;
}

CtlProcess::Result CtlProcess::Wait(int guardMs)
{
    if (m_pid <= 0)
        return m_result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (m_outFd >= 0 || m_errFd >= 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !ReadSome(static_cast<int>(left)))
            break;
    }
    if (!m_reaped)
    {
        // Streams still open after the deadline mean the child still runs; it is killed so the
        // blocking waitpid returns.
        if (m_outFd >= 0 || m_errFd >= 0)
        {
            ADD_FAILURE() << "vuxa-zp33ctl did not end; killed";
            ::kill(m_pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        Reaped(status);
    }
    return m_result;
}

void CtlProcess::Reaped(int status)
{
    m_reaped = true;
    // exitCode stays -1 unless the child exited normally; a child ended by a signal sets signal
    // instead.
    if (WIFEXITED(status))
        m_result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        m_result.signal = WTERMSIG(status);
}
