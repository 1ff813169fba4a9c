#include "SimDriverFixture.h"

#include "device/VavoduDeviceCallbackInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
// Waits (bounded, as a failure guard) until the predicate holds.
template <typename Predicate> bool WaitFor(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct CountingCallback : VavoduDeviceCallbackInterface
{
    void OnMixerConfigurationChanged() override { ++count; }
    int count = 0;
};

class VavoduDeviceLifetimeTest : public SimDriverFixture
{
protected:
    // Looks a DAC up again and again and calls it, as the polling and command threads do.
    void Use(const VavoduDeviceID id)
    {
        while (!m_stop.load())
        {
            const VavoduDeviceList::DevicePtr device =
                m_driver.mDeviceList.LookupDeviceByDeviceId(id);
            if (device == nullptr)
            {
                std::this_thread::yield();
                continue;
            }
            tagVAVODU_StatusInfo status{};
            Count(device->GetStatusInfo(status));
            tagVAVODU_Message request{};
            tagVAVODU_Message reply{};
            SetMessageType(kVavoduMessageQueryDevice, &request);
            SetMessageBody(static_cast<unsigned char>(98), &request);
            unsigned int replyLength = sizeof(reply);
            Count(device->CustomCommand(&request, &reply, sizeof(request), &replyLength));
        }
    }

    void Count(int status)
    {
        // Answers of a device that is being removed: its DAC is gone, or it is closed.
        if (status == 0)
            ++m_successes;
        else if (status != kVavoduReturnNotOpen && status != platform::kStatusNoDevice)
            ++m_unexpected;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<long> m_successes{0};
    std::atomic<long> m_unexpected{0};
};
} // namespace

TEST_F(VavoduDeviceLifetimeTest, PlugAndUnplugWhileOtherThreadsUseTheDevices)
{
    constexpr int kCycles = 60;
    const sim::DacConfig a = Dac("STRESS-A");
    const sim::DacConfig b = Dac("STRESS-B");
    const sim::DacId dacA = m_kernel->AddDac(a);
    const sim::DacId dacB = m_kernel->AddDac(b);
    m_kernel->SetCallLogLimit(1000);
    ASSERT_EQ(OpenDriver(), 0);

    std::vector<std::thread> users;
    users.emplace_back([this, id = IdOf(a)] { Use(id); });
    users.emplace_back([this, id = IdOf(b)] { Use(id); });
    users.emplace_back([this, id = IdOf(a)] { Use(id); });

    CountingCallback callback;
    for (int cycle = 0; cycle < kCycles; ++cycle)
    {
        m_kernel->Plug(dacA);
        m_kernel->Plug(dacB);
        Pump();
        for (const auto& device : m_driver.mDeviceList.GetDevices())
            device->SetCallbackInterface(&callback);
        m_kernel->PushQueueEntries(dacA, {sim::SimKernel::QueueEntry(300)});

        // The users have called the devices of this cycle before they go.
        const long before = m_successes.load();
        ASSERT_TRUE(WaitFor([&] { return m_successes.load() >= before + 4; }));

        if (cycle % 3 == 0)
        {
            // In quick succession: both notices wait for the same pump.
            m_kernel->Unplug(dacA);
            m_kernel->Plug(dacA);
            m_kernel->Unplug(dacB);
            m_kernel->Unplug(dacA);
            Pump();
        }
        else
        {
            m_kernel->Unplug(cycle % 2 ? dacA : dacB);
            Pump();
            m_kernel->Unplug(cycle % 2 ? dacB : dacA);
            Pump();
        }
        ASSERT_EQ(m_driver.mDeviceList.GetCount(), 0u) << "cycle " << cycle;
    }

    m_stop.store(true);
    for (std::thread& user : users)
        user.join();

    EXPECT_EQ(m_unexpected.load(), 0);
    EXPECT_GE(m_successes.load(), 4L * kCycles);
    EXPECT_GT(callback.count, 0);
    int added = 0;
    int removed = 0;
    for (const DriverEvent& event : m_events.events)
        (event.added ? added : removed)++;
    EXPECT_EQ(added, removed);
    EXPECT_GE(added, 2 * kCycles);
}

TEST_F(VavoduDeviceLifetimeTest, CloseWaitsForACallInFlight)
{
    const sim::DacId dac = m_kernel->PlugNew(Dac("SLOW"));
    ASSERT_EQ(OpenDriver(), 0);
    const auto device = Lookup(Dac("SLOW"));

    // The next status call blocks inside the simulated driver until released.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    m_kernel->SetCallHook(
        [&](const sim::CallContext& context)
        {
            if (context.selector != kVavoduSelectorGetStatusInfo || entered.exchange(true))
                return;
            WaitFor([&] { return release.load(); });
        });

    int callStatus = -1;
    std::thread caller(
        [&]
        {
            tagVAVODU_StatusInfo status{};
            callStatus = device->GetStatusInfo(status);
        });
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));

    std::atomic<bool> unplugged{false};
    std::thread closer(
        [&]
        {
            m_kernel->Unplug(dac); // the DAC goes while the call is in flight
            unplugged.store(true);
            device->Close();
        });
    ASSERT_TRUE(WaitFor([&] { return unplugged.load(); }));
    for (int i = 0; i < 1000; ++i) // gives the closer a chance to reach Close first
        std::this_thread::yield();
    m_kernel->ClearCallLog();
    release.store(true);
    caller.join();
    closer.join();
    m_kernel->SetCallHook(nullptr);

    // The call finished on its connection (the DAC was gone, the connection not yet
    // closed), and only then did Close send its client-close call.
    EXPECT_EQ(Selectors(), (std::vector<std::uint32_t>{6, 1}));
    EXPECT_EQ(callStatus, platform::kStatusNoDevice);
    EXPECT_FALSE(device->IsOpen());
    Pump();
    EXPECT_EQ(m_driver.mDeviceList.GetCount(), 0u);
}
