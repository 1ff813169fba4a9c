#pragma once

#include "device/CVavoduControllerImp.h"
#include "device/CZQDacControl.h"
#include "platform/NameTable.h"
#include "support/PowerStatus.h"
#include "update/UpdateFailure.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// What stands in the way of an update of a DAC now, each by the reason name that
// vuxa-zp33ctl update gives when it refuses for it, with a line for a person. The one list
// of them: a new check that refuses an update adds its row here, and info shows it.
class UpdateBlockers
{
public:
    UpdateBlockers() = delete;

    // Why an update does not run, by the names update refuses with. A refusal for a reason
    // the engine also fails with is named as the engine's cause.
    enum class Reason
    {
        AnotherUpdater,
        AwaitingReplug,
        SameVersion,
        OlderFile,
        Playing,
        State,
        File,
        DamagedFile,
        LowBattery
    };
    static constexpr platform::Named<Reason> kReasonNames[] = {
        {Reason::AnotherUpdater, UpdateFailure::CauseName(UpdateFailure::Cause::ExclusiveAccess)},
        {Reason::AwaitingReplug, "awaiting-replug"},
        {Reason::SameVersion, "same-version"},
        {Reason::OlderFile, "older-file"},
        {Reason::Playing, "playing"},
        {Reason::State, "state"},
        {Reason::File, UpdateFailure::CauseName(UpdateFailure::Cause::FileUnusable)},
        {Reason::DamagedFile, "damaged-file"},
        {Reason::LowBattery, "low-battery"}};
    static constexpr const char* ReasonName(Reason reason)
    {
        return platform::NameOf(kReasonNames, reason, "");
    }

    // What is known of the DAC and of the system file.
    struct Facts
    {
        CZQDacControl::UpdateGrant grant = CZQDacControl::UpdateGrant::Unknown;
        unsigned char firmware = 0; // the stable firmware read
        eVavoduStreamingState state = eVavoduStreamingStateUnknown;
        juce::File systemFile;
        std::optional<unsigned char> fileVersion; // nothing when the file names none
        // What the power service told, asked once for every DAC; nothing when not asked.
        std::optional<PowerStatus> power;
    };

    struct Blocker
    {
        std::string reason; // a name of kReasonNames
        std::string text;
    };

    // Every reason that holds, in the order update checks them; empty when an update can run.
    static std::vector<Blocker> Of(const Facts& facts);
};
