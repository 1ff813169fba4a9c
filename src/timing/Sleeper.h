#pragma once

#include <memory>

// A pause that can be replaced. Production code sleeps for real; tests hand in a virtual
// sleeper that records every pause (and may hold the sleeping thread until stepped), so
// paced sequences run in virtual time and their pacing can be asserted exactly.
class Sleeper
{
public:
    virtual ~Sleeper() = default;

    // Pauses the calling thread for at least the given time. A real sleep on a juce::Thread
    // ends early only when that thread is asked to exit (stopThread asks), so shutdown is not
    // delayed; it wakes as close after the time as the system allows, without spinning.
    virtual void Sleep(int milliseconds) = 0;

    // The process's real-time sleeper for paced sequences: each pause ends as soon after its
    // deadline as the machine can wake a thread, at the cost of a few extra wake-ups.
    static std::shared_ptr<Sleeper> Real();

    // A real-time sleeper for periodic work (polling, progress): one wake-up per pause, with
    // the system's usual lateness.
    static std::shared_ptr<Sleeper> Periodic();
};
