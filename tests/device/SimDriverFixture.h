#pragma once

#include "DacIdentity.h"
#include "device/VavoduDevice.h"
#include "device/VavoduDriver.h"
#include "device/VavoduDriverCallbackInterface.h"
#include "platform/ManualRunLoop.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// What the driver's listener saw, with the state of the device at the moment of the call.
struct DriverEvent
{
    bool added = false;
    VavoduDeviceID id;
    bool inList = false;
    std::thread::id thread;
};

class RecordingDriverCallback : public VavoduDriverCallbackInterface
{
public:
    explicit RecordingDriverCallback(VavoduDriver& driver) : m_driver(driver) {}
    void AddDevice(VavoduDeviceID const& deviceId) override { Record(true, deviceId); }
    void RemoveDevice(VavoduDeviceID const& deviceId) override { Record(false, deviceId); }

    std::vector<DriverEvent> events;
    // Runs inside RemoveDevice, e.g. to check that the device still exists.
    std::function<void(VavoduDeviceID const&)> onRemove;

private:
    void Record(bool added, VavoduDeviceID const& deviceId);
    VavoduDriver& m_driver;
};

// A simulated kernel installed as the default backend, a manual run loop pumped by the test
// thread and a driver of the test's own (not the process-wide one) reporting to a recorder.
class SimDriverFixture : public ::testing::Test
{
protected:
    SimDriverFixture();
    void TearDown() override;

    // Opens the driver on the fixture's loop with client type 8.
    int OpenDriver();
    // Runs the notices posted so far.
    void Pump();
    // The selectors the simulated driver received, in order.
    std::vector<std::uint32_t> Selectors() const;
    // The listed device for a DAC config's identity.
    VavoduDeviceList::DevicePtr Lookup(const sim::DacConfig& config) const;
    // The first matching service present, with one reference (release it).
    static platform::ObjectHandle FirstService();

    std::shared_ptr<sim::SimKernel> m_kernel = std::make_shared<sim::SimKernel>();
    platform::ScopedDefaultBackend m_backend{m_kernel};
    platform::ManualRunLoop m_loop;
    VavoduDriver m_driver;
    RecordingDriverCallback m_events{m_driver};
};
