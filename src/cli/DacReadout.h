#pragma once

#include "cli/CtlJson.h"
#include "device/CVavoduControllerImp.h"
#include "device/CZQDacControl.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the command line reports of one DAC, read through the DAC control as the updater
// window reads it (the stable firmware read, the window's version and state texts).
// DacFinder finds the DACs it is read of.
class DacReadout
{
public:
    std::string serial;
    unsigned char firmware = 0; // the stable firmware read
    eVavoduStreamingState state = eVavoduStreamingStateUnknown;
    unsigned long sampleRate = 0;
    int signalType = 0; // 0 PCM, 1 DSD, anything else undetermined
    // Who holds the DAC's update (asked of the driver, nothing taken).
    CZQDacControl::UpdateGrant grant = CZQDacControl::UpdateGrant::Unknown;

    // Reads the DAC control's current DAC.
    static DacReadout Read(CZQDacControl& control, const std::string& serial);

    std::string FirmwareText() const;
    std::string StateText() const;
    // "PCM", "DSD", or empty when undetermined.
    std::string SignalText() const;
    // Whether the shipped system file's version is newer than the firmware; nothing when the
    // firmware names no version.
    std::optional<bool> UpdateAvailable() const;
    // The DAC answers 0xFF: it has committed new firmware that runs once it is plugged in
    // again.
    bool AwaitingReplug() const;
    // Whether an update of the DAC runs; nothing when the driver did not say.
    std::optional<bool> UpdateRunning() const;
    // "this program", "another program", or empty when none runs or it is not known.
    std::string UpdateHolderText() const;
    // The firmware text with what a bare "-.-.-" means when the DAC awaits its re-plug.
    std::string FirmwareTextExplained() const;
    // One line on the update that runs, or empty when none does.
    std::string UpdateText() const;

    // The fields of one DAC as JSON members, set into an object after those it holds.
    void AddJsonMembers(CtlJson::Value& object) const;

    // The version the shipped system file carries, as the firmware byte that names it, and
    // its text.
    static unsigned char ShippedFirmwareByte();
    static std::string ShippedVersionText();
};
