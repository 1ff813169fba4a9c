#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A one-way flag that one thread opens and others wait for, to hand control between threads
// in a test. The wait's limit only turns a hang into a failure.
class Latch
{
public:
    void Open();
    // True once the latch is open; false when the guard ran out first.
    bool Wait(std::chrono::milliseconds guard = std::chrono::seconds(10));

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};
