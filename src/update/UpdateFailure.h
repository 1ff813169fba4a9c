#pragma once

#include "platform/NameTable.h"

// How a run of the update engine failed, beside the text the user reads: the step that
// failed and why. Front ends decide on these, never on the text.
struct UpdateFailure
{
    enum class Step
    {
        NoFailure,  // the run succeeded (not None: X11 headers define that)
        SystemFile, // the file's checks: nothing was sent to the DAC
        Ready,
        Start,
        Transfer,
        Finish,
        Closing,
        Unforeseen // a fault outside the steps
    };
    static constexpr platform::Named<Step> kStepNames[] = {
        {Step::NoFailure, "none"},  {Step::SystemFile, "system-file"}, {Step::Ready, "ready"},
        {Step::Start, "start"},     {Step::Transfer, "transfer"},      {Step::Finish, "finish"},
        {Step::Closing, "closing"}, {Step::Unforeseen, "unforeseen"}};

    enum class Cause
    {
        NoFailure,
        FileUnusable,    // the system file cannot be read or is not one
        ExclusiveAccess, // the driver refused: another program holds the DAC's update
        DacLost,         // the DAC did not answer (unplugged, gone from the driver)
        DacRefused,      // the DAC answered, but not with an acceptance
        Unforeseen
    };
    static constexpr platform::Named<Cause> kCauseNames[] = {
        {Cause::NoFailure, "none"},
        {Cause::FileUnusable, "file"},
        {Cause::ExclusiveAccess, "another-updater"},
        {Cause::DacLost, "dac-lost"},
        {Cause::DacRefused, "dac-refused"},
        {Cause::Unforeseen, "unforeseen"}};

    Step step = Step::NoFailure;
    Cause cause = Cause::NoFailure;

    bool Failed() const { return step != Step::NoFailure; }
    // Nothing reached the DAC: the file was unusable, or the driver kept the first message
    // from it.
    bool NothingWritten() const
    {
        return cause == Cause::FileUnusable || cause == Cause::ExclusiveAccess;
    }

    static constexpr const char* StepName(Step step)
    {
        return platform::NameOf(kStepNames, step, Step::Unforeseen);
    }
    static constexpr const char* CauseName(Cause cause)
    {
        return platform::NameOf(kCauseNames, cause, Cause::Unforeseen);
    }
};
