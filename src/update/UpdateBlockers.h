#pragma once

#include "device/CVavoduControllerImp.h"
#include "device/CZQDacControl.h"
#include "support/PowerStatus.h"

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
        // another-updater, awaiting-replug, playing, state, file, damaged-file, low-battery, ...
        std::string reason;
        std::string text;
    };

    // Every reason that holds, in the order update checks them; empty when an update can run.
    static std::vector<Blocker> Of(const Facts& facts);
};
