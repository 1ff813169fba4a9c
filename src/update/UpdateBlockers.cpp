/*
 * Collects every reason an update of a DAC would be refused now, each as a reason name and a
 * sentence for a person, in a fixed order. It feeds the Facts through SystemUpdateFlow's checks in
 * turn: first the update grant on its own, then the firmware and file versions with the grant set
 * to nobody, then the DAC's streaming state and the system file, and last the shipped-file check
 * and the battery. Several blockers can hold at once, and an empty vector means an update can run.
 */
#include "update/UpdateBlockers.h"

#include "protocol/DacProtocol.h"
#include "update/SystemUpdateFlow.h"

std::vector<UpdateBlockers::Blocker> UpdateBlockers::Of(const Facts& facts)
{
    using Precheck = SystemUpdateFlow::Precheck;
    using Grant = CZQDacControl::UpdateGrant;
    std::vector<Blocker> blockers;
    const auto add = [&blockers](Reason reason, std::string text) {
        blockers.push_back({ReasonName(reason), std::move(text)});
    };
    // The grant is checked on its own here, and only an AnotherUpdater answer counts. Whatever the
    // zero firmware and empty file would otherwise yield is ignored.
    if (SystemUpdateFlow::CheckBeforeWrite(facts.grant, 0, std::nullopt, {}) ==
        Precheck::AnotherUpdater)
        add(Reason::AnotherUpdater, SystemUpdateFlow::AnotherUpdaterText);

    // The firmware's own reasons, decided as update decides them (with nobody holding it).
    const std::string fileVersion =
        facts.fileVersion ? protocol::FirmwareVersionText(*facts.fileVersion) : std::string();
    // Grant::Nobody keeps the grant out of this second call, so its answer reflects only the
    // firmware and file versions. AnotherUpdater appears below only to cover the switch, since it
    // was handled above.
    switch (
        SystemUpdateFlow::CheckBeforeWrite(Grant::Nobody, facts.firmware, facts.fileVersion, {}))
    {
    case Precheck::AwaitingReplug:
        add(Reason::AwaitingReplug, SystemUpdateFlow::AwaitingReplugText);
        break;
    case Precheck::SameVersion:
        add(Reason::SameVersion,
            "The DAC already runs firmware " + fileVersion + ", the version of the system file.");
        break;
    case Precheck::OlderFile:
        add(Reason::OlderFile,
            "The system file holds firmware " + fileVersion + ", older than the firmware " +
                protocol::FirmwareVersionText(facts.firmware) + " the DAC runs.");
        break;
    case Precheck::Go:
    case Precheck::AnotherUpdater:
        break;
    }

    // Decide judges the streaming state and the file's presence. When it answers Run, the file's
    // own checks still decide whether a File blocker is added.
    const SystemUpdateFlow::Decision decision =
        SystemUpdateFlow::Decide(facts.state, facts.systemFile);
    switch (decision.step)
    {
    case SystemUpdateFlow::Step::RefusedPlaying:
        add(Reason::Playing, decision.message.text.toStdString());
        break;
    case SystemUpdateFlow::Step::RefusedNotReady:
        add(Reason::State, "The DAC is " +
                               protocol::StreamingStateText(static_cast<int>(facts.state)) +
                               "; an update runs only while it is stopped or ready.");
        break;
    case SystemUpdateFlow::Step::SystemFileMissing:
        add(Reason::File, decision.message.text.toStdString());
        break;
    case SystemUpdateFlow::Step::Run:
        // An empty text means the file passed; any other text becomes the blocker's sentence as it
        // stands.
        if (const juce::String fault = SystemUpdateFlow::CheckSystemFile(facts.systemFile);
            fault.isNotEmpty())
            add(Reason::File, fault.toStdString());
        break;
    }

    // The flow's own checks, whatever the DAC's state: a file that fails the engine's checks
    // above is not hashed, and an unknown power supply stands in nobody's way.
    if (const auto damaged = SystemUpdateFlow::CheckShippedFile(facts.systemFile))
        blockers.push_back({damaged->reason, "The system file is damaged: it is not the file this "
                                             "updater was shipped with; reinstall the updater's "
                                             "package."});
    // With no power status asked, no battery blocker can be added. The percentage is truncated for
    // the text, so 19.7 is shown as 19.
    if (facts.power)
        if (const auto lowBattery = SystemUpdateFlow::CheckPower(*facts.power))
            blockers.push_back(
                {lowBattery->reason,
                 "The computer runs on its battery, at " +
                     std::to_string(static_cast<int>(facts.power->Percentage())) + " %, below " +
                     std::to_string(static_cast<int>(SystemUpdateFlow::LowBatteryPercent)) +
                     " %; connect its power supply."});
    return blockers;
}
