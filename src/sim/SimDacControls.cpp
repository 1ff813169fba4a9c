/*
 * Implements the DAC controls on the shared kernel state: each one takes the state's mutex, looks
 * the DAC record up by id, then reads or changes it. Plug, Unplug and PushQueueEntries fill a
 * notice list while the lock is held and push it only after the lock is released, so whoever
 * receives the notices runs without the mutex. Plug, Unplug, GetStatus, GetFirmwareImage and
 * SetUsbProperty answer an unknown id with false, nullopt, an empty image or no change.
 */
#include "sim/SimDacControls.h"

#include "sim/SimKernelState.h"

namespace sim
{
SimDacControls::SimDacControls(SimKernelState& state) : m_state(state)
{
}

DacId SimDacControls::AddDac(const DacConfig& config)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    const DacId id = m_state.nextDac++;
    // The DAC is only created here; Plug is what sends its plug notices.
    m_state.dacs[id].dac = std::make_unique<SimDac>(id, config);
    return id;
}

DacId SimDacControls::PlugNew(const DacConfig& config)
{
    // AddDac and Plug each take the lock on their own, so other threads can see the new id before
    // it is plugged.
    const DacId id = AddDac(config);
    Plug(id);
    return id;
}

bool SimDacControls::Plug(DacId dac)
{
    SimKernelState::Notices notices;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        SimKernelState::Dac* found = m_state.FindDac(dac);
        // Plugging a DAC that is already plugged returns false and sends nothing, so plug notices
        // go out at most once per plug.
        if (found == nullptr || found->plugged)
            return false;
        m_state.PlugLocked(dac, *found, notices);
    }
    m_state.Push(notices);
    return true;
}

bool SimDacControls::Unplug(DacId dac)
{
    SimKernelState::Notices notices;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        SimKernelState::Dac* found = m_state.FindDac(dac);
        if (found == nullptr || !found->plugged)
            return false;
        m_state.UnplugLocked(dac, *found, notices);
    }
    m_state.Push(notices);
    return true;
}

std::vector<DacId> SimDacControls::GetDacs() const
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    std::vector<DacId> ids;
    for (const auto& [id, dac] : m_state.dacs)
        ids.push_back(id);
    return ids;
}

std::optional<DacStatus> SimDacControls::GetStatus(DacId dac) const
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    const SimKernelState::Dac* found = m_state.FindDac(dac);
    if (found == nullptr)
        return std::nullopt;
    DacStatus status;
    // The DAC fills the update and firmware fields; plug state, open connections and the update
    // holder come from the kernel's own record.
    found->dac->FillStatus(status);
    status.plugged = found->plugged;
    status.openConnections = m_state.OpenConnectionsLocked(dac);
    status.updateHolder = found->grant.ActiveHolder(0, m_state.log);
    return status;
}

std::vector<std::uint8_t> SimDacControls::GetFirmwareImage(DacId dac) const
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    const SimKernelState::Dac* found = m_state.FindDac(dac);
    // The running image is the one the DAC booted, not the flashed one that boots at the next
    // plug.
    return found != nullptr ? found->dac->GetRunningImage() : std::vector<std::uint8_t>{};
}

// ---- live state --------------------------------------------------------------------------

void SimDacControls::SetStreamingStatus(DacId dac, std::uint32_t status)
{
    // These setters change only the stored config and push no notice to any client.
    m_state.WithDac(dac, [&](SimDac& device) { device.GetConfig().streamingStatus = status; });
}

void SimDacControls::SetSampleRate(DacId dac, std::uint32_t rate)
{
    m_state.WithDac(dac, [&](SimDac& device) { device.GetConfig().sampleRate = rate; });
}

void SimDacControls::SetDriverInfo(DacId dac, const std::array<std::uint32_t, 6>& words)
{
    m_state.WithDac(dac, [&](SimDac& device) { device.GetConfig().driverInfo = words; });
}

void SimDacControls::SetDriverVersion(DacId dac, const std::array<std::uint8_t, 3>& version)
{
    m_state.WithDac(dac, [&](SimDac& device) { device.GetConfig().driverVersion = version; });
}

void SimDacControls::SetDriverVersionReplyLength(DacId dac, std::uint32_t length)
{
    // The reply length is kept in the DAC itself rather than in its config.
    m_state.WithDac(dac, [&](SimDac& device) { device.SetDriverVersionReplyLength(length); });
}

void SimDacControls::SetMemberId(DacId dac, std::uint8_t memberId)
{
    m_state.WithDac(dac, [&](SimDac& device) { device.GetConfig().memberId = memberId; });
}

void SimDacControls::SetSignalType(DacId dac, std::uint8_t signalType)
{
    m_state.WithDac(dac, [&](SimDac& device) { device.GetConfig().signalType = signalType; });
}

void SimDacControls::SetUsbProperty(DacId dac, const std::string& key,
                                    std::optional<platform::PropertyValue> value)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    SimKernelState::Dac* found = m_state.FindDac(dac);
    if (found == nullptr)
        return;
    // An empty optional is stored as an entry too, not erased from the overrides.
    found->dac->GetConfig().propertyOverrides[key] = value;
    // Only a plugged DAC with a registry entry has it refreshed, and the first entry is the one
    // updated.
    if (found->plugged && !found->entries.empty())
        m_state.registry.UpdateUsbProperties(found->entries[0], found->dac->GetConfig());
}

// ---- data queue --------------------------------------------------------------------------

int SimDacControls::PushQueueEntries(DacId dac,
                                     const std::vector<std::vector<std::uint8_t>>& entries,
                                     bool signal)
{
    SimKernelState::Notices notices;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        for (const auto& [connectionId, connection] : m_state.connections)
        {
            // Each live connection on this DAC gets its own notice with the same entries;
            // connections that are not alive are skipped.
            if (connection.dac == dac && connection.alive)
                notices.queues.push_back(platform::QueueNotice{connectionId, entries, signal});
        }
    }
    // Counted before Push takes the notices; with two live connections and one dead, 2 is
    // returned.
    const int reached = static_cast<int>(notices.queues.size());
    m_state.Push(notices);
    return reached;
}
} // namespace sim
