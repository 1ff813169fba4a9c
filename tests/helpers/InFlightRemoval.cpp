/*
 * Holds the probe's first call until remove() either returns or sleeps, then records what it saw.
 * Atomics carry this state between the walker thread, the remover thread and the caller of Run.
 */
#include "helpers/InFlightRemoval.h"

#include "helpers/ThreadState.h"

#include <thread>

void InFlightRemoval::OnCall()
{
    // Only the first call blocks; every later call returns at once.
    if (++m_calls != 1)
        return;
    m_bCallRunning = true;
    m_entered.set_value();
    m_released.wait();
    m_bCallRunning = false;
}

void InFlightRemoval::Run(const std::function<void()>& walk, const std::function<void()>& remove)
{
    std::thread walker(
        [&]
        {
            ThreadState::NameCurrent("test walker");
            walk();
        });
    m_entered.get_future().wait();

    std::atomic<pid_t> removerId{0};
    std::thread remover(
        [&]
        {
            ThreadState::NameCurrent("test remover");
            removerId = ThreadState::CurrentId();
            remove();
            m_bCallRanAtReturn = m_bCallRunning.load();
            m_bRemoveReturned = true;
        });
    // Nothing else blocks the remover: it either comes back or sleeps in the removal's wait.
    while (!m_bRemoveReturned && (removerId == 0 || !ThreadState::IsAsleep(removerId)))
        std::this_thread::yield();
    // True means remove() came back without waiting for the held call.
    m_bReturnedDuringCall = m_bRemoveReturned;

    // Release before joining, or the walker and a sleeping remover would never end.
    m_release.set_value();
    walker.join();
    remover.join();
}
