// One whole firmware update in real time through the simulator service, as the application
// makes it: the update engine (CSpiUpdate) on a thread of its own, through the DAC control,
// the service backend and the socket, paced by the real sleeper (34.02 s of pauses), while
// the DAC control's polling thread reads the DAC every 100 ms. Prints the wall time and its
// ratio to the pauses; then the same calls and pauses replayed over a raw Unix-socket echo,
// the floor that any service making one round trip per driver call stands on.

#include "EchoServer.h"
#include "ServiceBenchRig.h"
#include "device/CZQDacControlSingleton.h"
#include "platform/ScopedDefaultBackend.h"
#include "platform/Sleeper.h"
#include "platform/UnixSocket.h"
#include "platform/WireChannel.h"
#include "sim/SimKernel.h"
#include "update/CSpiUpdate.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Adds up the pauses it is asked for while sleeping them for real.
class TimedRealSleeper final : public Sleeper
{
public:
    void Sleep(int milliseconds) override
    {
        m_total += milliseconds;
        Sleeper::Real()->Sleep(milliseconds);
    }
    long Total() const { return m_total; }

private:
    std::atomic<long> m_total{0};
};

// The engine runs on a juce::Thread, as the update runner's "UpdateThread" does.
class UpdateThread final : public juce::Thread
{
public:
    explicit UpdateThread(juce::File file) : juce::Thread("UpdateThread"), m_file(std::move(file))
    {
    }
    ~UpdateThread() override { stopThread(60000); }

    void run() override
    {
        const auto start = Clock::now();
        CSpiUpdate::GetInstance()->updateSystem(m_file);
        m_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::atomic<double> m_seconds{0};

private:
    const juce::File m_file;
};

// One stretch of an update: so many driver calls, then a pause.
struct Step
{
    std::size_t calls = 0;
    int pauseMs = 0;
};

// Cuts the calls counted so far into steps at every pause, without sleeping.
class TracingSleeper final : public Sleeper
{
public:
    explicit TracingSleeper(std::atomic<std::size_t>& calls) : m_calls(calls) {}
    void Sleep(int milliseconds) override
    {
        m_steps.push_back({m_calls.exchange(0), milliseconds});
    }
    std::vector<Step> Finish()
    {
        m_steps.push_back({m_calls.exchange(0), 0});
        return m_steps;
    }

private:
    std::atomic<std::size_t>& m_calls;
    std::vector<Step> m_steps;
};

// The update's calls and pauses, from one run against the in-process simulated driver with
// pauses of no length. Empty when the run fails.
std::vector<Step> TraceUpdate(const juce::File& file)
{
    auto kernel = std::make_shared<sim::SimKernel>();
    kernel->SetCallLogLimit(0);
    const platform::ScopedDefaultBackend backend(kernel);
    kernel->PlugNew();
    std::atomic<std::size_t> calls{0};
    auto tracer = std::make_shared<TracingSleeper>(calls);
    CSpiUpdate::GetInstance()->SetSleeper(tracer);
    kernel->SetCallSink([&calls](const sim::CallRecord&) { ++calls; });
    CSpiUpdate::GetInstance()->updateSystem(file);
    kernel->SetCallSink(nullptr);
    const bool ok = CSpiUpdate::GetInstance()->m_strErrorMessage.isEmpty();
    CSpiUpdate::DestroyInstance();
    CZQDacControlSingleton::DestroyInstance();
    return ok ? tracer->Finish() : std::vector<Step>{};
}

// Replays the steps over a raw echo: one round trip of a call's size per driver call, and the
// pauses slept by the real sleeper, on a juce::Thread as the update's own.
class EchoReplay final : public juce::Thread
{
public:
    EchoReplay(std::vector<Step> steps, std::string path)
        : juce::Thread("EchoReplay"), m_steps(std::move(steps)), m_path(std::move(path))
    {
    }
    ~EchoReplay() override { stopThread(60000); }

    void run() override
    {
        std::string error;
        platform::WireChannel channel(platform::UnixSocket::Connect(m_path, error));
        const std::vector<std::uint8_t> request(38, 0x5a); // a method call's request frame
        std::vector<std::uint8_t> reply;
        const auto start = Clock::now();
        for (const Step& step : m_steps)
        {
            for (std::size_t i = 0; i < step.calls; ++i)
                if (channel.Write(request) != platform::WireChannel::Result::Ok ||
                    channel.Read(reply, -1) != platform::WireChannel::Result::Ok)
                    return;
            Sleeper::Real()->Sleep(step.pauseMs);
        }
        m_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::atomic<double> m_seconds{0};

private:
    const std::vector<Step> m_steps;
    const std::string m_path;
};
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File file = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                .getSiblingFile("Resources")
                                .getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb");
    if (!file.existsAsFile())
    {
        std::printf("missing %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    const std::vector<Step> steps = TraceUpdate(file);
    if (steps.empty())
    {
        std::printf("the traced run in process failed\n");
        return 1;
    }
    int status = 1;
    {
        ServiceBenchRig rig;
        if (!rig.Open())
            return 1;
        std::atomic<std::size_t> calls{0};
        rig.Kernel().SetCallSink([&calls](const sim::CallRecord&) { ++calls; });
        CZQDacControlSingleton::GetInstance(); // polls every 100 ms, as in the app

        auto timed = std::make_shared<TimedRealSleeper>();
        CSpiUpdate::GetInstance()->SetSleeper(timed);
        UpdateThread update(file);
        update.startThread();
        while (update.isThreadRunning())
            juce::Thread::sleep(100);
        rig.Kernel().SetCallSink(nullptr);

        const juce::String error = CSpiUpdate::GetInstance()->m_strErrorMessage;
        const double wall = update.m_seconds.load();
        const double pauses = static_cast<double>(timed->Total()) / 1000.0;
        const sim::DacStatus dac = *rig.Kernel().GetStatus(rig.Dac());
        std::printf("update %s, DAC outcome: %s\n",
                    error.isEmpty() ? "finished" : error.trim().toRawUTF8(),
                    ToString(dac.lastOutcome));
        std::printf("pauses %.2f s, wall time %.3f s, ratio %.4f (goal <= 1.02)\n", pauses, wall,
                    wall / pauses);
        std::printf("%zu driver calls (the poll's included), %.1f us over the pauses per call\n",
                    calls.load(), (wall - pauses) * 1e6 / static_cast<double>(calls.load()));
        std::printf("figure: service_update_ratio %.4f\n", wall / pauses);

        std::size_t stepCalls = 0;
        long stepMs = 0;
        for (const Step& step : steps)
        {
            stepCalls += step.calls;
            stepMs += step.pauseMs;
        }
        const EchoServer echo(rig.Root() + "/echo.sock");
        EchoReplay replay(steps, rig.Root() + "/echo.sock");
        replay.startThread();
        while (replay.isThreadRunning())
            juce::Thread::sleep(100);
        const double floor = replay.m_seconds.load() / (static_cast<double>(stepMs) / 1000.0);
        std::printf("the same %zu calls and %zu pauses over a raw Unix-socket echo: ratio %.4f\n",
                    stepCalls, steps.size() - 1, floor);
        std::printf("update through the service / that floor: %.4f\n", (wall / pauses) / floor);
        std::printf("figure: echo_update_ratio %.4f\n", floor);
        status = error.isEmpty() ? 0 : 1;
        CSpiUpdate::DestroyInstance();
        CZQDacControlSingleton::DestroyInstance();
    }
    return status;
}
