#pragma once

#include <functional>
#include <optional>
#include <string>

// After a write, vuxa-zp33ctl waits for the DAC to be plugged in again and reads which
// firmware it then runs. The DAC answers no version (0xFF) until it is plugged in again, and
// is away meanwhile, so the first version it answers is the one it booted. The wait looks at
// the DAC, then pauses, until it answers a version, the time is up, or the pause says a
// signal ended the wait. Time is counted in pauses, so a test's pauses decide it.
class ReplugWait
{
public:
    // The DAC's firmware byte when it answers one that names a version; nothing while it is
    // away or answers none.
    using Look = std::function<std::optional<unsigned char>()>;
    // Waits about the given time (delivering the driver's notices meanwhile); true when a
    // signal asks to end the wait.
    using Pause = std::function<bool(int milliseconds)>;
    // The whole seconds left, each time they change.
    using Tick = std::function<void(int secondsLeft)>;

    enum class Outcome
    {
        Answered,   // the DAC answered a version: firmware holds it
        NotBack,    // the time ran out
        Interrupted // a signal ended the wait
    };
    struct Result
    {
        Outcome outcome = Outcome::NotBack;
        unsigned char firmware = 0;
    };

    static constexpr int kLookPeriodMs = 250;
    static constexpr int kDefaultSeconds = 60;
    static constexpr int kMaxSeconds = 3600;

    static Result Run(int seconds, const Look& look, const Pause& pause, const Tick& tick);

    // The status line of the wait on a terminal.
    static std::string StatusLine(int secondsLeft);
};
