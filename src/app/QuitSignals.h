#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <functional>

// Turns SIGINT, SIGTERM and SIGHUP into one orderly quit request on the message thread,
// where the application decides what a quit means at that moment (it waits for a running
// update). The handler only writes a byte to a pipe; the message loop watches the pipe's
// other end. A signal the process was started to ignore stays ignored. One instance at a
// time; the signals' earlier handling comes back when it goes.
class QuitSignals
{
public:
    explicit QuitSignals(std::function<void()> onQuitRequest);
    ~QuitSignals();

    // False when the pipe could not be made; the signals then keep their earlier handling.
    bool isActive() const { return m_readFd >= 0; }

    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

private:
    void onReadable(int fd);

    std::function<void()> m_onQuitRequest;
    int m_readFd = -1;
    int m_writeFd = -1;
    struct sigaction m_previous[3] = {};
    bool m_installed[3] = {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuitSignals)
};
