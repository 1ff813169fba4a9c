#include "ControllerFixture.h"

#include "device/CVavoduControllerMac.h"
#include "device/VavoduDriver.h"
#include "helpers/Latch.h"
#include "ipc/ServiceBackend.h"
#include "ipc/ServiceEndpoint.h"
#include "simservice/SimService.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

bool OnPollingThread()
{
    const auto* const thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == "VAVODU Event";
}

// Asks the DAC control in its callbacks what the application's panels ask.
class AskingListener final : public CVavoduControlListener
{
public:
    explicit AskingListener(CZQDacControl& control) : m_control(control) {}

    void OnSampleRateChanged(unsigned long rate) override
    {
        rateHanded = rate;
        rateAsked = m_control.GetCurrentSampleRate();
        signalType = m_control.GetSignalType();
    }
    void OnDriverVersionChanged() override
    {
        m_control.GetCustomDriverVersion(version[0], version[1], version[2]);
        firmware = m_control.GetFirmwareVersion();
    }
    void OnStreamingStateChanged(eVavoduStreamingState state) override
    {
        stateHanded = state;
        stateAsked = m_control.GetStreamingState();
        ++rounds;
    }

    std::atomic<int> rounds{0};
    unsigned long rateHanded = 0, rateAsked = 0;
    eVavoduStreamingState stateHanded{}, stateAsked{};
    int signalType = -1;
    unsigned char version[3] = {};
    unsigned char firmware = 0;

private:
    CZQDacControl& m_control;
};

class ControlStall : public ControllerFixture
{
};

// A private folder for a simulator service of the test's own; removed at the end.
class PrivateEndpoint
{
public:
    PrivateEndpoint()
    {
        char pattern[] = "/tmp/vuxa-stall-test-XXXXXX";
        const char* const made = ::mkdtemp(pattern);
        m_root = made != nullptr ? made : "";
    }
    ~PrivateEndpoint()
    {
        if (!m_root.empty())
            std::system(("rm -rf '" + m_root + "'").c_str());
    }
    ipc::ServiceEndpoint Endpoint() const { return ipc::ServiceEndpoint(m_root + "/run/sim.sock"); }

private:
    std::string m_root;
};

std::unique_ptr<sim::SimService> StartService(const std::shared_ptr<sim::SimKernel>& kernel,
                                              const ipc::ServiceEndpoint& endpoint)
{
    sim::SimService::Options options;
    options.endpoint = endpoint;
    auto service = std::make_unique<sim::SimService>(kernel, options);
    const platform::Expected<void> started = service->Start();
    EXPECT_TRUE(started) << started.error().text;
    return service;
}

ipc::ServiceBackend::Options BackendOptions(const ipc::ServiceEndpoint& endpoint)
{
    ipc::ServiceBackend::Options options;
    options.endpoint = endpoint;
    options.firstRetryIntervalMs = 5;
    options.maxRetryIntervalMs = 50;
    return options;
}
} // namespace

// The round of listener calls makes its driver calls before it holds the message thread, and
// a listener's questions inside the round are answered without a driver call: every driver
// call of the polling thread waits here for a message posted to the message thread, which
// could never run while the message thread is held.
TEST_F(ControlStall, NoDriverCallOfAListenerRoundHoldsTheMessageThread)
{
    auto config = Dac("ZP33-STALL");
    config.firmwareVersion = 0x15;
    config.signalType = 1;
    config.driverVersion = {2, 3, 4};
    const auto dac = m_kernel->PlugNew(config);
    StartControl();
    AskingListener listener(*m_control);
    m_control->AddListener(&listener);

    std::atomic<int> calls{0};
    std::atomic<int> callsWithTheMessageThreadHeld{0};
    m_kernel->SetCallHook(
        [&](const sim::CallContext& call)
        {
            if (!OnPollingThread() || callsWithTheMessageThreadHeld > 0)
                return;
            ++calls;
            auto ran = std::make_shared<Latch>();
            juce::MessageManager::callAsync([ran] { ran->Open(); });
            if (!ran->Wait(5s))
            {
                ++callsWithTheMessageThreadHeld;
                ADD_FAILURE() << "selector " << call.selector << " (body byte "
                              << int(call.bodyByte0.value_or(0))
                              << ") was called with the message thread held";
            }
        });
    m_kernel->SetStreamingStatus(dac, 3);
    m_kernel->SetSampleRate(dac, 96000);
    RunOnePoll();
    m_kernel->SetCallHook(nullptr);

    EXPECT_GE(calls, 3);
    ASSERT_EQ(listener.rounds, 1);
    EXPECT_EQ(listener.rateHanded, 96000u);
    EXPECT_EQ(listener.rateAsked, 96000u);
    EXPECT_EQ(listener.stateHanded, eVavoduStreamingStateRunning);
    EXPECT_EQ(listener.stateAsked, eVavoduStreamingStateRunning);
    EXPECT_EQ(listener.signalType, 1);
    EXPECT_EQ(listener.firmware, 0x15);
    EXPECT_EQ(listener.version[0] * 100 + listener.version[1] * 10 + listener.version[2], 234);

    // Outside a round the questions are asked of the DAC again.
    m_kernel->SetSignalType(dac, 0);
    EXPECT_EQ(m_control->GetSignalType(), 0);
    m_control->RemoveListener(&listener);
}

// A service that stops answering while the polling thread waits for it: destroying the DAC
// control must end the polling thread inside its stop wait (a forced stop aborts the
// process), and the calls after it must not wait for the stalled service again.
TEST_F(ControlStall, DestroyingTheControlWhileTheServiceStallsEndsTheThreadCleanly)
{
    EXPECT_LT(ipc::ServiceBackend::Options{}.callTimeoutMs * 2,
              CVavoduControllerMac::kStopTimeoutMs)
        << "a stalled call must end well inside the polling thread's stop wait";
    const PrivateEndpoint folder;
    auto kernel = std::make_shared<sim::SimKernel>();
    const auto dac = kernel->PlugNew();
    const auto service = StartService(kernel, folder.Endpoint());
    auto backend = std::make_shared<ipc::ServiceBackend>(BackendOptions(folder.Endpoint()));
    ASSERT_TRUE(backend->IsConnected());
    const platform::ScopedDefaultBackend installed(backend);

    StartControl();
    ASSERT_EQ(m_control->GetFirmwareVersion(), 0x14);

    // The service stalls in the polling thread's next call, until the test ends.
    const auto stalled = std::make_shared<Latch>();
    const auto release = std::make_shared<Latch>();
    kernel->SetCallHook(
        [stalled, release](const sim::CallContext& call)
        {
            if (call.selector != kVavoduSelectorGetStatusInfo)
                return;
            stalled->Open();
            release->Wait(60s);
        });
    kernel->SetStreamingStatus(dac, 3);
    m_sleeper->Step();
    ASSERT_TRUE(stalled->Wait(10s));

    StopControl(); // the process aborts here when the stop wait runs out
    EXPECT_EQ(VavoduDriver::GetVavoduDriver()->mDeviceList.GetCount(), 0u);

    release->Open();
    kernel->SetCallHook(nullptr);
    backend->Stop();
}

// The service restarts with the same DAC, and the terminate notice of the old service is
// handled after the new one serves the DAC: the control must end with a working device on
// the new service, not with the old, dead device marked present again.
TEST_F(ControlStall, AServiceRestartWithTheSameDacEndsWithAWorkingDevice)
{
    const PrivateEndpoint folder;
    auto kernel = std::make_shared<sim::SimKernel>();
    sim::DacConfig config;
    config.firmwareVersion = 0x15;
    kernel->PlugNew(config);
    auto service = StartService(kernel, folder.Endpoint());
    auto backend = std::make_shared<ipc::ServiceBackend>(BackendOptions(folder.Endpoint()));
    ASSERT_TRUE(backend->IsConnected());
    const platform::ScopedDefaultBackend installed(backend);

    m_control = std::make_unique<CZQDacControl>(true);
    ASSERT_EQ(m_control->GetFirmwareVersion(), 0x15);

    // The notices of the restart are not delivered until the new service is up.
    service->Stop();
    service = StartService(kernel, folder.Endpoint());
    ASSERT_TRUE(
        PumpMessagesUntil([&] { return backend->SessionCount() == 2 && backend->IsConnected(); }));
    EXPECT_TRUE(m_loop.RunUntil([&] { return m_control->GetFirmwareVersion() == 0x15; }, 10s));
    EXPECT_EQ(VavoduDriver::GetVavoduDriver()->mDeviceList.GetCount(), 1u);

    m_control.reset();
    backend->Stop();
}
