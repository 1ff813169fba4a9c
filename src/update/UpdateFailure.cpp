/*
 * Maps each failure step and each cause to its name, the same names the header's tables give.
 * Unforeseen breaks out of its switch to the shared "unforeseen" return, which also catches any
 * value outside the enumerators.
 */
#include "update/UpdateFailure.h"

const char* UpdateFailure::StepName(Step step)
{
    switch (step)
    {
    case Step::NoFailure:
        return "none";
    case Step::SystemFile:
        return "system-file";
    case Step::Ready:
        return "ready";
    case Step::Start:
        return "start";
    case Step::Transfer:
        return "transfer";
    case Step::Finish:
        return "finish";
    case Step::Closing:
        return "closing";
    case Step::Unforeseen:
        break;
    }
    return "unforeseen";
}

const char* UpdateFailure::CauseName(Cause cause)
{
    switch (cause)
    {
    case Cause::NoFailure:
        return "none";
    case Cause::FileUnusable:
        return "file";
    case Cause::ExclusiveAccess:
        return "another-updater";
    case Cause::DacLost:
        return "dac-lost";
    case Cause::DacRefused:
        return "dac-refused";
    case Cause::Unforeseen:
        break;
    }
    return "unforeseen";
}
