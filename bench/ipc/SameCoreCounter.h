#pragma once

#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>

// Counts how many calls found the server on the core the client called from: the client
// notes its core before each call, the server compares its own as the call comes in. The
// counts live in memory shared with child processes made after this, so a server in another
// process counts too.
class SameCoreCounter
{
public:
    enum Side
    {
        Echo,
        Service,
        kSides
    };

    SameCoreCounter()
    {
        void* memory = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_counts = memory == MAP_FAILED ? nullptr : new (memory) Counts();
    }
    ~SameCoreCounter()
    {
        if (m_counts != nullptr)
        {
            m_counts->~Counts();
            ::munmap(m_counts, sizeof(Counts));
        }
    }
    SameCoreCounter(const SameCoreCounter&) = delete;
    SameCoreCounter& operator=(const SameCoreCounter&) = delete;

    void ClientCalling()
    {
        if (m_counts != nullptr)
            m_counts->clientCore.store(::sched_getcpu(), std::memory_order_relaxed);
    }
    void ServerServing(Side side)
    {
        if (m_counts == nullptr)
            return;
        m_counts->total[side].fetch_add(1, std::memory_order_relaxed);
        if (::sched_getcpu() == m_counts->clientCore.load(std::memory_order_relaxed))
            m_counts->same[side].fetch_add(1, std::memory_order_relaxed);
    }
    // The share of the side's calls counted so far that found both sides on one core.
    double SameShare(Side side) const
    {
        if (m_counts == nullptr)
            return 0;
        const std::uint64_t total = m_counts->total[side].load();
        return total == 0 ? 0 : static_cast<double>(m_counts->same[side].load()) / total;
    }

private:
    struct Counts
    {
        std::atomic<int> clientCore{-1};
        std::atomic<std::uint64_t> same[kSides]{};
        std::atomic<std::uint64_t> total[kSides]{};
    };
    Counts* m_counts = nullptr;
};
