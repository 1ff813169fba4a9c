#pragma once

#include "helpers/PrivateSystemBus.h"
#include "helpers/SpawnedProgram.h"

#include <memory>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

// A stand-in for the login manager on a private system bus: python3-dbusmock's logind
// template, run by Debian's own /usr/bin/python3 (which need not be the first python3 on the
// PATH). Its Inhibit hands out one end of a pipe per lock and keeps the other; a lock ends when
// every copy of the handed-out end is closed.
class StandInLogind
{
public:
    enum class Behaviour
    {
        Grants,
        RefusesLidSwitch, // refuses a lock that covers the lid switch, grants others
        Refuses,          // refuses every lock
        NeverAnswers,     // takes the request and never answers anything again
    };

    struct Lock
    {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
        bool operator==(const Lock& other) const
        {
            return what == other.what && who == other.who && why == other.why && mode == other.mode;
        }
    };

    // Empty when the stand-in can run here, else what is missing.
    static std::string Unavailable();

    // Starts it on the bus and waits until it answers there.
    explicit StandInLogind(const PrivateSystemBus& bus, Behaviour behaviour = Behaviour::Grants);

    bool IsValid() const { return m_valid; }
    pid_t Pid() const { return m_program ? m_program->Pid() : -1; }

    // The locks it holds now, as it lists them (not to be asked of one that never answers).
    std::vector<Lock> Held() const;
    // Until it holds no lock: it learns that a lock ended from the pipe, on its own time, so
    // this polls its list (false when the guard against a hang runs out first).
    bool WaitUntilNoneHeld(int guardMs = 20000) const;
    // Every lock it was asked for, refused ones too, in order.
    std::vector<Lock> Requests() const;
    // The descriptors of a process that are locks from this stand-in: pipe ends whose other
    // end the stand-in holds.
    std::vector<int> LockFds(pid_t pid) const;

private:
    std::string m_callLog;
    std::unique_ptr<SpawnedProgram> m_program;
    bool m_valid = false;
};

std::ostream& operator<<(std::ostream& stream, const StandInLogind::Lock& lock);
