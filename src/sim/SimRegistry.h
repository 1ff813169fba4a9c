#pragma once

#include "platform/KernelMessages.h"
#include "platform/PropertyValue.h"
#include "sim/DacConfig.h"
#include "sim/DacStatus.h"

#include <map>
#include <string>
#include <vector>

namespace sim
{
// The simulated registry: per plugged DAC a branch from its USB device entry, which carries
// the identity properties, down to the driver's user-mode service. The entries of an
// unplugged DAC stay, inactive, until they are released. Not thread-safe: the kernel holds
// its lock.
class SimRegistry
{
public:
    struct Entry
    {
        platform::BackendId parent = 0;
        std::string className;
        std::map<std::string, platform::PropertyValue> properties;
        DacId dac = 0;
        bool active = true;
        bool usbDevice = false;
    };

    static constexpr const char* kServicePlane = "IOService";

    // Adds the branch of a plugged DAC, its ids taken from nextId; returns them top down, the
    // service last. The USB device sits config.serviceAncestors levels above the service.
    std::vector<platform::BackendId> AddBranch(DacId dac, const DacConfig& config,
                                               platform::BackendId& nextId);
    // The DAC was unplugged: its entries no longer match nor have parents.
    void Deactivate(const std::vector<platform::BackendId>& ids);
    // Makes the properties of a USB device entry those of the configuration.
    void UpdateUsbProperties(platform::BackendId id, const DacConfig& config);

    const Entry* Find(platform::BackendId id) const;
    void Erase(platform::BackendId id);
    // The active entries of a class.
    std::vector<platform::BackendId> Matching(const std::string& className) const;
    platform::ParentReply GetParentEntry(const platform::ParentRequest& request) const;
    platform::PropertyReply GetProperty(const platform::PropertyRequest& request) const;

private:
    std::map<platform::BackendId, Entry> m_entries;
};
} // namespace sim
