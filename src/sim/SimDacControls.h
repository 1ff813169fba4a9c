#pragma once

#include "platform/PropertyValue.h"
#include "sim/DacConfig.h"
#include "sim/DacStatus.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim
{
class SimKernelState;

// How tests and the command line handle the simulated DACs: add, plug and unplug them, read
// their status and image, set their live state, and push entries to their data queues.
// SimKernel documents each control.
class SimDacControls
{
public:
    explicit SimDacControls(SimKernelState& state);

    DacId AddDac(const DacConfig& config);
    DacId PlugNew(const DacConfig& config);
    bool Plug(DacId dac);
    bool Unplug(DacId dac);
    std::vector<DacId> GetDacs() const;
    std::optional<DacStatus> GetStatus(DacId dac) const;
    std::vector<std::uint8_t> GetFirmwareImage(DacId dac) const;

    void SetStreamingStatus(DacId dac, std::uint32_t status);
    void SetSampleRate(DacId dac, std::uint32_t rate);
    void SetDriverInfo(DacId dac, const std::array<std::uint32_t, 6>& words);
    void SetDriverVersion(DacId dac, const std::array<std::uint8_t, 3>& version);
    void SetDriverVersionReplyLength(DacId dac, std::uint32_t length);
    void SetMemberId(DacId dac, std::uint8_t memberId);
    void SetSignalType(DacId dac, std::uint8_t signalType);
    void SetUsbProperty(DacId dac, const std::string& key,
                        std::optional<platform::PropertyValue> value);

    int PushQueueEntries(DacId dac, const std::vector<std::vector<std::uint8_t>>& entries,
                         bool signal);

private:
    SimKernelState& m_state;
};
} // namespace sim
