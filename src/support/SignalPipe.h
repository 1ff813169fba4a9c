#pragma once

#include <csignal>

// Turns SIGINT, SIGTERM and SIGHUP into bytes on a pipe that the program's own loop watches
// (poll the fd, then Take()), instead of ending the process, while the object lives. The
// handler only writes a byte. A signal the process was started to ignore (nohup) stays
// ignored. One instance at a time; the signals' earlier handling comes back when it goes.
class SignalPipe
{
public:
    SignalPipe();
    ~SignalPipe();

    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // False when the pipe could not be made; the signals then keep their earlier handling.
    bool IsActive() const { return m_readFd >= 0; }
    // The end to poll for reading.
    int Fd() const { return m_readFd; }
    // The last signal that arrived since the previous call, or 0; empties the pipe.
    int Take();

    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

private:
    int m_readFd = -1;
    int m_writeFd = -1;
    struct sigaction m_previous[3] = {};
    bool m_installed[3] = {};
};
