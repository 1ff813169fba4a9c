#pragma once

#include <memory>

// A pause that can be replaced. Production code sleeps for real; tests hand in a virtual
// sleeper that records every pause (and may hold the sleeping thread until stepped), so
// paced sequences run in virtual time and their pacing can be asserted exactly.
class Sleeper
{
public:
    virtual ~Sleeper() = default;

    // Pauses the calling thread for the given time. A real sleep on a juce::Thread ends
    // early when that thread is notified (stopThread does so), so shutdown is not delayed.
    virtual void Sleep(int milliseconds) = 0;

    // The process's real-time sleeper.
    static std::shared_ptr<Sleeper> Real();
};
