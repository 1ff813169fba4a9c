#pragma once

#include <string>

// Holds off sleep and shutdown while it lives: an inhibitor lock of the login manager
// (systemd-logind), asked for over the system D-Bus and held as the file descriptor that the
// login manager hands back; the lock ends when that descriptor is closed (Release, or the
// object going away, or the process ending).
//
// Asking never holds up the caller for long: no system bus, no login manager, a refusal, or a
// bus that does not answer in time all leave the object without a lock and with a reason, and
// the caller goes on. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the system's.
//
// The lock covers sleep and shutdown, and the lid switch as well: the login manager by default
// suspends on a closed lid whatever sleep locks say, unless someone holds the lid switch (a
// desktop that handles the lid itself holds it and honours the sleep lock). Holding the lid
// switch needs more rights than the rest (an active session, or root); where it is refused,
// the lock is asked for again without it.
class SleepInhibitor
{
public:
    static constexpr const char* kWhat = "sleep:shutdown:handle-lid-switch";
    static constexpr const char* kWhatWithoutLidSwitch = "sleep:shutdown";
    // Sleep and shutdown wait until the lock is released (or the user overrides it).
    static constexpr const char* kMode = "block";
    // How long the bus may take, connection and every request together, before it counts as
    // absent.
    static constexpr int kAnswerTimeoutMs = 500;

    // Asks for the lock. who: the program's name; why: a sentence a person understands. Both
    // are shown to the user by the desktop and `systemd-inhibit --list`.
    SleepInhibitor(const std::string& who, const std::string& why,
                   int answerTimeoutMs = kAnswerTimeoutMs);
    // Releases the lock if it is still held.
    ~SleepInhibitor();

    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool IsHeld() const { return m_fd >= 0; }
    // What the held lock covers (kWhat or kWhatWithoutLidSwitch); empty when none is held.
    const std::string& What() const { return m_what; }
    // Why no lock was taken, in words; empty when one was.
    const std::string& Reason() const { return m_reason; }

    // Gives the lock back now. Idempotent.
    void Release();

private:
    int m_fd = -1;
    std::string m_what;
    std::string m_reason;
};
