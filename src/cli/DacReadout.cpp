#include "cli/DacReadout.h"

#include "ProductInfo.h"
#include "cli/JsonWriter.h"
#include "device/CZQDacControl.h"
#include "protocol/DacProtocol.h"
#include "update/SystemUpdateFlow.h"

namespace
{
bool NamesAVersion(unsigned char firmware)
{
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
    return ShippedFirmwareByte() > firmware;
}

bool DacReadout::AwaitingReplug() const
{
    return SystemUpdateFlow::AwaitsReplug(firmware);
}

std::optional<bool> DacReadout::UpdateRunning() const
{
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

void DacReadout::WriteJsonMembers(JsonWriter& json) const
{
    json.Key("serial").String(serial);
    json.Key("firmware_version").String(FirmwareText());
    json.Key("firmware_byte").Number(firmware);
    json.Key("state").String(StateText());
    json.Key("state_code").Number(static_cast<int>(state));
    json.Key("sample_rate").Number(static_cast<std::int64_t>(sampleRate));
    json.Key("signal_type");
    if (SignalText().empty())
        json.Null();
    else
        json.String(SignalText());
    json.Key("update_available");
    if (const auto available = UpdateAvailable())
        json.Bool(*available);
    else
        json.Null();
    json.Key("awaiting_replug").Bool(AwaitingReplug());
    json.Key("update_running");
    if (const auto running = UpdateRunning())
        json.Bool(*running);
    else
        json.Null();
    json.Key("update_holder");
    if (grant == CZQDacControl::UpdateGrant::ThisProgram)
        json.String("this-program");
    else if (grant == CZQDacControl::UpdateGrant::AnotherProgram)
        json.String("another-program");
    else
        json.Null();
}

unsigned char DacReadout::ShippedFirmwareByte()
{
    return protocol::FirmwareVersionByte(ProductInfo::kVersionMajor, ProductInfo::kVersionMinor,
                                         ProductInfo::kVersionPatch);
}

std::string DacReadout::ShippedVersionText()
{
    return ProductInfo::kVersion;
}
