#pragma once

#include "DacIdentity.h"
#include "device/CZQDacControl.h"
#include "helpers/MessagePump.h"
#include "helpers/VirtualSleeper.h"
#include "platform/ManualRunLoop.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A simulated kernel, a hand-pumped run loop for its notices and a gated virtual sleeper
// that steps the poll loop one period at a time. Listener calls hold the message thread (the
// test thread), so every wait here pumps JUCE's message queue.
class ControllerFixture : public ::testing::Test
{
protected:
    ControllerFixture();
    ~ControllerFixture() override;

    // Builds the DAC control with polling on the gated sleeper and waits for the first poll.
    void StartControl();
    // Releases the sleeper and destroys the control (the poller stops).
    void StopControl();

    // Lets the poller run exactly one more poll.
    void RunOnePoll();
    // Delivers the driver's pending notices (plug, unplug).
    void DeliverNotices();

    std::vector<sim::CallRecord> CallsOf(std::uint32_t selector) const;

    std::shared_ptr<sim::SimKernel> m_kernel = std::make_shared<sim::SimKernel>();
    platform::ScopedDefaultBackend m_backend{m_kernel};
    platform::ManualRunLoop m_loop;
    std::shared_ptr<VirtualSleeper> m_sleeper = std::make_shared<VirtualSleeper>();
    std::unique_ptr<CZQDacControl> m_control;
};

// Records every call, with the values it carried, into a log shared by several listeners.
class RecordingListener final : public CVavoduControlListener
{
public:
    RecordingListener(std::string name, std::vector<std::string>& log, std::mutex& mutex)
        : m_name(std::move(name)), m_log(log), m_mutex(mutex)
    {
    }

    void OnStreamingStateChanged(eVavoduStreamingState state) override
    {
        Add("state " + std::to_string(state));
    }
    void OnSampleRateChanged(unsigned long rate) override { Add("rate " + std::to_string(rate)); }
    void OnSignalTypeChanged() override { Add("signal type"); }
    void OnUpdateDeviceList() override { Add("device list"); }
    void OnDriverVersionChanged() override { Add("driver version"); }

private:
    void Add(const std::string& entry)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(m_name + ": " + entry);
    }

    std::string m_name;
    std::vector<std::string>& m_log;
    std::mutex& m_mutex;
};
