/*
 * Builds and keeps each plugged DAC's registry entries: a chain from the USB device entry through
 * alternating intermediate entries down to the service. Entries handed to clients are marked held.
 * Deactivating erases unheld entries and leaves held ones inactive, and releasing an inactive
 * entry erases it, so an entry lives until it is both unplugged and released.
 */
#include "sim/SimRegistry.h"

#include "protocol/DacProtocol.h"

#include <algorithm>

namespace sim
{
using platform::BackendId;
using platform::PropertyValue;

namespace
{
// Classes of the registry entries between the USB device and the service, top down.
constexpr const char* kUsbDeviceClass = "VuxaUsbDevice";
constexpr const char* kIntermediateClasses[] = {"VavoduUsbInterface", "VavoduAudioDevice"};

std::map<std::string, PropertyValue> UsbProperties(const DacConfig& config)
{
    std::map<std::string, PropertyValue> properties{
        {protocol::kPropertyVendorId, PropertyValue::MakeNumber(config.vendorId)},
        {protocol::kPropertyProductId, PropertyValue::MakeNumber(config.productId)},
        {protocol::kPropertySerialNumber, PropertyValue::MakeString(config.serial)},
        {protocol::kPropertyVendorName, PropertyValue::MakeString(config.vendorName)},
        {protocol::kPropertyProductName, PropertyValue::MakeString(config.productName)},
    };
    // Overrides apply after the defaults: a value replaces a property, nullopt removes it, even
    // one of the five defaults.
    for (const auto& [key, value] : config.propertyOverrides)
    {
        if (value)
            properties[key] = *value;
        else
            properties.erase(key);
    }
    return properties;
}
} // namespace

std::vector<BackendId> SimRegistry::AddBranch(DacId dac, const DacConfig& config, BackendId& nextId)
{
    std::vector<BackendId> ids;
    BackendId parent = 0;
    // A negative count counts as 0, leaving the service as a root with parent 0. With 3: level 0
    // is the USB device, levels 1 and 2 take the two intermediate classes in turn, and the
    // service, fourth, hangs under level 2.
    const int ancestors = std::max(0, config.serviceAncestors);
    for (int level = 0; level < ancestors; ++level)
    {
        Entry entry;
        entry.parent = parent;
        entry.dac = dac;
        if (level == 0)
        {
            entry.className = kUsbDeviceClass;
            entry.properties = UsbProperties(config);
            entry.usbDevice = true;
        }
        else
        {
            entry.className = kIntermediateClasses[(level - 1) % 2];
        }
        // Each entry's id becomes the parent of the next level.
        parent = nextId++;
        m_entries[parent] = std::move(entry);
        ids.push_back(parent);
    }
    Entry service;
    service.parent = parent;
    service.className = protocol::kServiceClassName;
    service.dac = dac;
    const BackendId serviceId = nextId++;
    m_entries[serviceId] = std::move(service);
    ids.push_back(serviceId);
    return ids;
}

void SimRegistry::Deactivate(const std::vector<BackendId>& ids)
{
    for (const BackendId id : ids)
    {
        auto found = m_entries.find(id);
        if (found == m_entries.end())
            continue;
        // A held entry stays, marked inactive, so a client can still ask it for properties before
        // releasing it.
        if (found->second.held)
            found->second.active = false;
        else
            m_entries.erase(found);
    }
}

void SimRegistry::Hand(const std::vector<BackendId>& ids)
{
    for (const BackendId id : ids)
    {
        auto found = m_entries.find(id);
        if (found != m_entries.end())
            found->second.held = true;
    }
}

void SimRegistry::Release(BackendId id)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    // Releasing clears the mark on an active entry; an inactive one has no other keeper and is
    // erased.
    if (found->second.active)
        found->second.held = false;
    else
        m_entries.erase(found);
}

void SimRegistry::UpdateUsbProperties(BackendId id, const DacConfig& config)
{
    auto found = m_entries.find(id);
    // Only the USB device entry carries properties; any other id is ignored.
    if (found != m_entries.end() && found->second.usbDevice)
        found->second.properties = UsbProperties(config);
}

const SimRegistry::Entry* SimRegistry::Find(BackendId id) const
{
    auto found = m_entries.find(id);
    return found != m_entries.end() ? &found->second : nullptr;
}

std::vector<BackendId> SimRegistry::Matching(const std::string& className) const
{
    std::vector<BackendId> services;
    for (const auto& [id, entry] : m_entries)
    {
        // Inactive entries never match, so unplugged services are not handed out again.
        if (entry.active && entry.className == className)
            services.push_back(id);
    }
    return services;
}

platform::ParentReply SimRegistry::GetParentEntry(const platform::ParentRequest& request) const
{
    // Only the service plane is known; any other plane is a bad argument.
    if (request.plane != kServicePlane)
        return {platform::kStatusBadArgument, 0};
    const Entry* entry = Find(request.entry);
    // An unknown, inactive or root entry has no parent to give and answers kStatusNoDevice.
    if (entry == nullptr || !entry->active || entry->parent == 0)
        return {platform::kStatusNoDevice, 0};
    return {platform::kStatusSuccess, entry->parent};
}

platform::PropertyReply SimRegistry::GetProperty(const platform::PropertyRequest& request) const
{
    platform::PropertyReply reply;
    const Entry* entry = Find(request.entry);
    // Activity is not checked, so a held, inactive entry still answers its properties.
    if (entry == nullptr)
        return reply;
    auto property = entry->properties.find(request.key);
    if (property != entry->properties.end())
        reply.value = property->second;
    return reply;
}
} // namespace sim
