#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Runs vuxa-zp33ctl (beside the test executable) as a child process with pipes for its
// standard streams; its standard input is a pipe too (given text, then closed), so it is
// never a terminal. The child inherits the environment (the test's private runtime folder).
class CtlProcess
{
public:
    struct Result
    {
        int exitCode = -1; // -1 when it did not exit normally
        int signal = 0;    // the signal that ended it, or 0
        std::string out;
        std::string err;
    };

    // Runs to the end.
    static Result Run(const std::vector<std::string>& args, const std::string& input = {});
    // Runs to the end as a shell starts a program it found on the PATH: its argv[0] is the
    // bare name, and it starts in the given folder.
    static Result RunByName(const std::vector<std::string>& args, const std::string& folder);

    // Starts it (or the copy of it at the path copy); read its output as it comes, signal it,
    // then Wait. With a folder given, it is started by name there (as RunByName).
    explicit CtlProcess(const std::vector<std::string>& args, const std::string& input = {},
                        const std::string& folder = {}, const std::string& copy = {});
    ~CtlProcess();

    CtlProcess(const CtlProcess&) = delete;
    CtlProcess& operator=(const CtlProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Reads output until the condition holds for what arrived on stdout so far, the streams
    // end, or the failure guard runs out. Returns whether the condition held.
    bool ReadUntil(const std::function<bool(const std::string& out)>& condition,
                   int guardMs = 120000);
    // Whether it has exited (without waiting).
    bool HasExited();
    bool Signal(int signal) const;
    // Reads the rest of the output and waits for the exit.
    Result Wait(int guardMs = 180000);

    const std::string& Out() const { return m_result.out; }
    const std::string& Err() const { return m_result.err; }

    static std::string ProgramPath();

private:
    // One round of reading; false when both streams have ended or the wait ran out.
    bool ReadSome(int timeoutMs);
    // Notes the wait status of the ended child.
    void Reaped(int status);

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    bool m_reaped = false;
    Result m_result;
};
