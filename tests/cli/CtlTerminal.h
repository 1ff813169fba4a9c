#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Runs vuxa-zp33ctl (beside the test executable) on a pseudo-terminal of its own, as a
// person at a terminal runs it: standard input, output and error are the terminal, which is
// its controlling terminal, so Ctrl-C typed into it reaches the program as SIGINT.
class CtlTerminal
{
public:
    explicit CtlTerminal(const std::vector<std::string>& args);
    ~CtlTerminal();

    CtlTerminal(const CtlTerminal&) = delete;
    CtlTerminal& operator=(const CtlTerminal&) = delete;

    bool Started() const { return m_pid > 0; }
    // Reads what the terminal shows until the condition holds for all of it, the program
    // closed the terminal, or the failure guard runs out. Returns whether it held.
    bool ReadUntil(const std::function<bool(const std::string& screen)>& condition,
                   int guardMs = 120000);
    // Types bytes as a person would ("\x03" is Ctrl-C).
    bool Type(const std::string& keys) const;
    // Reads the rest and waits for the exit; the exit code, -1 when it did not exit.
    int Wait(int guardMs = 180000);

    // Everything the terminal received so far.
    const std::string& Screen() const { return m_screen; }

private:
    bool ReadSome(int timeoutMs);

    pid_t m_pid = -1;
    int m_master = -1;
    bool m_reaped = false;
    bool m_closed = false; // the program closed the terminal
    std::string m_screen;
};
