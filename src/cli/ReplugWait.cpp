/*
 * Looks at the DAC until it answers a version, the limit passes or the pause reports a signal.
 * Time is the sum of the nominal pause lengths, not a clock reading.
 */
#include "cli/ReplugWait.h"

ReplugWait::Result ReplugWait::Run(int seconds, const Look& look, const Pause& pause,
                                   const Tick& tick)
{
    const long limitMs = static_cast<long>(seconds) * 1000;
    long elapsedMs = 0;
    int told = -1;
    for (;;)
    {
        if (const std::optional<unsigned char> firmware = look())
            return {Outcome::Answered, *firmware};
        if (elapsedMs >= limitMs)
            return {Outcome::NotBack, 0};
        // Seconds left round up, so 59 750 ms still shows 60, and tick fires only when this number
        // changes.
        const int left = static_cast<int>((limitMs - elapsedMs + 999) / 1000);
        if (left != told && tick)
            tick(left);
        told = left;
        if (pause(kLookPeriodMs))
            return {Outcome::Interrupted, 0};
        elapsedMs += kLookPeriodMs;
    }
}

std::string ReplugWait::StatusLine(int secondsLeft)
{
    return "Waiting for VUXA USBDAC to be plugged in again: " + std::to_string(secondsLeft) +
           " s left (Ctrl-C ends the wait)";
}
