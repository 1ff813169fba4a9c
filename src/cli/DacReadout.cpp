/*
 * Builds one DAC's report from the control's current DAC and derives its texts and flags from it.
 * Read must come after the DAC has been made current, as Info does with DacFinder::Select. Values
 * that are not known become an empty text or an empty optional, and AddJsonMembers writes each of
 * those as null.
 */
#include "cli/DacReadout.h"

#include "ProductInfo.h"
#include "device/CZQDacControl.h"
#include "protocol/DacProtocol.h"
#include "update/SystemUpdateFlow.h"

namespace
{
bool NamesAVersion(unsigned char firmware)
{
    // A firmware byte names a version when its text differs from the protocol's no-version text.
    return protocol::FirmwareVersionText(firmware) != protocol::kNoVersionText;
}
} // namespace

DacReadout DacReadout::Read(CZQDacControl& control, const std::string& serial)
{
    DacReadout readout;
    readout.serial = serial;
    readout.firmware = SystemUpdateFlow::ReadStableFirmwareVersion(control);
    readout.state = control.GetStreamingState();
    readout.sampleRate = control.GetCurrentSampleRate();
    readout.signalType = control.GetSignalType();
    readout.grant = control.GetUpdateGrant();
    return readout;
}

std::string DacReadout::FirmwareText() const
{
    return protocol::FirmwareVersionText(firmware);
}

std::string DacReadout::StateText() const
{
    return protocol::StreamingStateText(static_cast<int>(state));
}

std::string DacReadout::SignalText() const
{
    if (signalType == 0)
        return "PCM";
    if (signalType == 1)
        return "DSD";
    return {};
}

std::optional<bool> DacReadout::UpdateAvailable() const
{
    if (!NamesAVersion(firmware))
        return std::nullopt;
    // The bytes are compared as numbers. A shipped byte above the DAC's means the system file is
    // newer; an equal or lower byte gives false.
    return ShippedFirmwareByte() > firmware;
}

bool DacReadout::AwaitingReplug() const
{
    return SystemUpdateFlow::AwaitsReplug(firmware);
}

std::optional<bool> DacReadout::UpdateRunning() const
{
    // An Unknown grant yields nothing. Every grant other than Nobody counts as a running update.
    if (grant == CZQDacControl::UpdateGrant::Unknown)
        return std::nullopt;
    return grant != CZQDacControl::UpdateGrant::Nobody;
}

std::string DacReadout::UpdateHolderText() const
{
    if (grant == CZQDacControl::UpdateGrant::ThisProgram)
        return "this program";
    if (grant == CZQDacControl::UpdateGrant::AnotherProgram)
        return "another program";
    return {};
}

std::string DacReadout::FirmwareTextExplained() const
{
    if (AwaitingReplug())
        return FirmwareText() + " (new firmware is written; reconnect the DAC to run it)";
    return FirmwareText();
}

std::string DacReadout::UpdateText() const
{
    if (grant == CZQDacControl::UpdateGrant::AnotherProgram)
        return "running, by another program; keep the DAC connected until it has finished";
    if (grant == CZQDacControl::UpdateGrant::ThisProgram)
        return "running, by this program; keep the DAC connected until it has finished";
    return {};
}

void DacReadout::AddJsonMembers(CtlJson::Value& object) const
{
    using Value = CtlJson::Value;
    // Empty optionals become JSON null, so every member is present in every DAC object.
    const auto orNull = [](const std::optional<bool>& flag)
    { return flag ? Value(*flag) : Value(); };
    object["serial"] = serial;
    object["firmware_version"] = FirmwareText();
    object["firmware_byte"] = firmware;
    object["state"] = StateText();
    object["state_code"] = static_cast<int>(state);
    object["sample_rate"] = sampleRate;
    object["signal_type"] = SignalText().empty() ? Value() : Value(SignalText());
    object["update_available"] = orNull(UpdateAvailable());
    object["awaiting_replug"] = AwaitingReplug();
    object["update_running"] = orNull(UpdateRunning());
    // The holder names here are hyphenated, unlike the texts of UpdateHolderText.
    if (grant == CZQDacControl::UpdateGrant::ThisProgram)
        object["update_holder"] = "this-program";
    else if (grant == CZQDacControl::UpdateGrant::AnotherProgram)
        object["update_holder"] = "another-program";
    else
        object["update_holder"] = nullptr;
}

unsigned char DacReadout::ShippedFirmwareByte()
{
    // The byte is built from ProductInfo's version parts, the same version that ShippedVersionText
    // returns as text.
    return protocol::FirmwareVersionByte(ProductInfo::kVersionMajor, ProductInfo::kVersionMinor,
                                         ProductInfo::kVersionPatch);
}

std::string DacReadout::ShippedVersionText()
{
    return ProductInfo::kVersion;
}
