#pragma once

#include <pthread.h>
#include <sched.h>

#include <optional>
#include <string>

// Where a round-trip benchmark puts its two sides: the client (the calling thread) and the
// server (the service's or the echo's threads). Free leaves it to the scheduler; one core
// pins both sides to core 0; two cores pins the client to core 0 and the server to core 1.
// A thread keeps the cores it was made with, so the server side is pinned before its threads
// are made.
class ThreadPlacement
{
public:
    enum class Kind
    {
        Free,
        OneCore,
        TwoCores
    };

    static std::optional<ThreadPlacement> Parse(const std::string& name)
    {
        if (name == "free")
            return ThreadPlacement(Kind::Free);
        if (name == "one-core")
            return ThreadPlacement(Kind::OneCore);
        if (name == "two-cores")
            return ThreadPlacement(Kind::TwoCores);
        return std::nullopt;
    }

    Kind GetKind() const { return m_kind; }
    const char* Name() const
    {
        switch (m_kind)
        {
        case Kind::OneCore:
            return "one-core";
        case Kind::TwoCores:
            return "two-cores";
        default:
            return "free";
        }
    }

    // Pins the calling thread, and the threads it makes from now on, to a side's core.
    bool PinClientSide() const { return m_kind == Kind::Free || PinTo(0); }
    bool PinServerSide() const
    {
        return m_kind == Kind::Free || PinTo(m_kind == Kind::OneCore ? 0 : 1);
    }

private:
    explicit ThreadPlacement(Kind kind) : m_kind(kind) {}

    static bool PinTo(int core)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
    }

    Kind m_kind;
};
