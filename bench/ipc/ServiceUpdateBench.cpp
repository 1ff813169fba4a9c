// Whole firmware updates in real time through the simulator service, as the application
// makes them: the update engine (CSpiUpdate) on a thread of its own, through the DAC control,
// the service backend and the socket, paced by the real sleeper (34.02 s of pauses), while
// the DAC control's polling thread reads the DAC every 100 ms. In alternating rounds: the
// update (its wall time over its pauses is the round's ratio), then the same calls and pauses
// replayed over a raw Unix-socket echo, the floor that any service making one round trip per
// driver call stands on. Prints the median of the rounds' ratios with its spread against the
// goal (BenchStats.h).
//   bench_ServiceUpdateBench [--rounds N]

#include "BenchStats.h"
#include "EchoServer.h"
#include "ServiceBenchRig.h"
#include "device/CZQDacControlSingleton.h"
#include "ipc/UnixSocket.h"
#include "ipc/WireChannel.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"
#include "timing/Sleeper.h"
#include "update/CSpiUpdate.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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
        auto socket = ipc::UnixSocket::Connect(m_path);
        ipc::WireChannel channel(socket ? std::move(*socket) : ipc::UnixSocket());
        const std::vector<std::uint8_t> request(38, 0x5a); // a method call's request frame
        const auto start = Clock::now();
        for (const Step& step : m_steps)
        {
            for (std::size_t i = 0; i < step.calls; ++i)
                if (!channel.Write(request) || !channel.Read(-1))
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

// One update through the service with the DAC control polling, as the app runs it; the
// DAC is plugged in again afterwards (it reboots into the new image), and the control made
// anew so that it finds the DAC by enumeration. The ratio of wall time to pauses, or nothing
// when the update failed.
std::optional<double> TimeServiceUpdate(ServiceBenchRig& rig, const juce::File& file,
                                        TimedRealSleeper& timed)
{
    std::atomic<std::size_t> calls{0};
    rig.Kernel().SetCallSink([&calls](const sim::CallRecord&) { ++calls; });
    CZQDacControlSingleton::GetInstance(); // polls every 100 ms, as in the app
    const long before = timed.Total();
    UpdateThread update(file);
    update.startThread();
    while (update.isThreadRunning())
        juce::Thread::sleep(100);
    rig.Kernel().SetCallSink(nullptr);
    const juce::String error = CSpiUpdate::GetInstance()->m_strErrorMessage;
    const double wall = update.m_seconds.load();
    const double pauses = static_cast<double>(timed.Total() - before) / 1000.0;
    const sim::DacStatus dac = *rig.Kernel().GetStatus(rig.Dac());
    std::printf("update %s, DAC outcome: %s; pauses %.2f s, wall time %.3f s, ratio %.4f, "
                "%zu driver calls (the poll's included)\n",
                error.isEmpty() ? "finished" : error.trim().toRawUTF8(), ToString(dac.lastOutcome),
                pauses, wall, wall / pauses, calls.load());
    CZQDacControlSingleton::DestroyInstance();
    rig.Kernel().Unplug(rig.Dac());
    rig.Kernel().Plug(rig.Dac());
    if (!error.isEmpty())
        return std::nullopt;
    return wall / pauses;
}

// The traced calls and pauses over a fresh raw echo; the ratio of wall time to pauses.
double TimeEchoReplay(const std::vector<Step>& steps, const std::string& path)
{
    long stepMs = 0;
    for (const Step& step : steps)
        stepMs += step.pauseMs;
    const EchoServer echo(path);
    EchoReplay replay(steps, path);
    replay.startThread();
    while (replay.isThreadRunning())
        juce::Thread::sleep(100);
    const double ratio = replay.m_seconds.load() / (static_cast<double>(stepMs) / 1000.0);
    std::printf("the same calls and pauses over a raw Unix-socket echo: ratio %.4f\n", ratio);
    return ratio;
}
} // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));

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
    std::size_t stepCalls = 0;
    for (const Step& step : steps)
        stepCalls += step.calls;
    std::printf("traced update: %zu driver calls and %zu pauses\n", stepCalls, steps.size() - 1);

    ServiceBenchRig rig;
    if (!rig.Open())
        return 1;
    auto timed = std::make_shared<TimedRealSleeper>();
    CSpiUpdate::GetInstance()->SetSleeper(timed);
    std::vector<double> serviceRatios, echoRatios;
    for (int round = 0; round < rounds; ++round)
    {
        const auto ratio = TimeServiceUpdate(rig, file, *timed);
        if (!ratio)
            return 1;
        serviceRatios.push_back(*ratio);
        echoRatios.push_back(
            TimeEchoReplay(steps, rig.Root() + "/echo-" + std::to_string(round) + ".sock"));
    }
    const auto echo = bench::SpreadOf(echoRatios);
    const auto overFloor = bench::SpreadOf(bench::Ratios(serviceRatios, echoRatios));
    char details[200];
    std::snprintf(details, sizeof details,
                  "the same calls and pauses over a raw Unix-socket echo: %.4f (IQR %.4f to "
                  "%.4f); the service over that floor, per round: %.4f",
                  echo.median, echo.q1, echo.q3, overFloor.median);
    bench::Report("service-update.service_update_ratio",
                  "Update through the service (engine, DAC control and 100 ms poll, as the app "
                  "runs it) / its pauses",
                  bench::SpreadOf(serviceRatios), 1.02, 4, details);
    CSpiUpdate::DestroyInstance();
    return 0;
}
