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
// the identity properties, down to the driver's user-mode service. An entry handed to a
// client is held until the client gives it back; the entries of an unplugged DAC stay,
// inactive, only while they are held, so plugging a DAC in and out for ever keeps nothing
// of the branches gone. Not thread-safe: the kernel holds its lock.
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
        // Handed to a client since the last time it was given back.
        bool held = false;
    };

    static constexpr const char* kServicePlane = "IOService";

    // Adds the branch of a plugged DAC, its ids taken from nextId; returns them top down, the
    // service last. The USB device sits config.serviceAncestors levels above the service.
    std::vector<platform::BackendId> AddBranch(DacId dac, const DacConfig& config,
                                               platform::BackendId& nextId);
    // The DAC was unplugged: its entries no longer match nor have parents, and those no
    // client holds go.
    void Deactivate(const std::vector<platform::BackendId>& ids);
    // Entries handed to a client (matched, announced, a parent).
    void Hand(const std::vector<platform::BackendId>& ids);
    // The clients gave the entry back: it goes when its DAC is unplugged (at once if it is).
    void Release(platform::BackendId id);
    // Makes the properties of a USB device entry those of the configuration.
    void UpdateUsbProperties(platform::BackendId id, const DacConfig& config);

    const Entry* Find(platform::BackendId id) const;
    std::size_t Size() const { return m_entries.size(); }
    // The active entries of a class.
    std::vector<platform::BackendId> Matching(const std::string& className) const;
    platform::ParentReply GetParentEntry(const platform::ParentRequest& request) const;
    platform::PropertyReply GetProperty(const platform::PropertyRequest& request) const;

private:
    std::map<platform::BackendId, Entry> m_entries;
};
} // namespace sim
