/*
 * Turns update phases and outcomes into the short words that the status text prints, such as
 * "awaiting re-plug" or "in progress". The words are the same as those in the header's name
 * tables.
 */
#include "sim/DacStatus.h"

namespace sim
{
const char* ToString(UpdatePhase phase)
{
    switch (phase)
    {
    case UpdatePhase::Idle:
        return "idle";
    case UpdatePhase::Ready:
        return "ready";
    case UpdatePhase::Transfer:
        return "transfer";
    case UpdatePhase::Received:
        return "received";
    case UpdatePhase::Finished:
        return "finished";
    case UpdatePhase::AwaitingReplug:
        return "awaiting re-plug";
    case UpdatePhase::Failed:
        return "failed";
    }
    // Reached only for a value outside the enumeration, such as one cast from a stray integer; the
    // caller then prints "?".
    return "?";
}

const char* ToString(UpdateOutcome outcome)
{
    switch (outcome)
    {
    case UpdateOutcome::None:
        return "none";
    case UpdateOutcome::InProgress:
        return "in progress";
    case UpdateOutcome::Committed:
        return "committed";
    case UpdateOutcome::Corrupt:
        return "corrupt";
    case UpdateOutcome::Interrupted:
        return "interrupted";
    case UpdateOutcome::Incomplete:
        return "incomplete";
    }
    return "?";
}
} // namespace sim
