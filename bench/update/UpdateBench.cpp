// Times whole firmware updates against the in-process simulated DAC through the real DAC
// control:
//   1. with pauses of zero length: the time the ~49,000 driver calls and the engine itself
//      take, i.e. what a run costs beyond its pauses;
//   2. once in real time: the wall time as a ratio of the 34.02 s the pauses alone take.
//
//   bench_UpdateBench [--runs N] [--no-realtime]

#include "device/CZQDacControlSingleton.h"
#include "platform/ScopedDefaultBackend.h"
#include "platform/Sleeper.h"
#include "sim/SimKernel.h"
#include "update/CSpiUpdate.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
class ZeroSleeper final : public Sleeper
{
public:
    void Sleep(int milliseconds) override { m_total += milliseconds; }
    long Total() const { return m_total; }

private:
    std::atomic<long> m_total{0};
};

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

juce::File ShippedSystemFile()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getSiblingFile("Resources")
        .getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb");
}

// The DAC reboots into the new image when plugged in again. The control is made anew around
// the re-plug, so it finds the DAC by enumeration without waiting for notices.
bool Replug(sim::SimKernel& kernel, sim::DacId dac)
{
    CZQDacControlSingleton::DestroyInstance();
    kernel.Unplug(dac);
    kernel.Plug(dac);
    return CZQDacControlSingleton::GetInstance()->GetFirmwareVersion() == 0x15;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct RunResult
{
    double seconds = 0;
    std::size_t driverCalls = 0;
    bool ok = false;
};

RunResult TimeOneRun(sim::SimKernel& kernel, sim::DacId dac, const juce::File& file)
{
    std::atomic<std::size_t> calls{0};
    kernel.SetCallSink([&calls](const sim::CallRecord&) { ++calls; });
    const auto start = std::chrono::steady_clock::now();
    CSpiUpdate::GetInstance()->updateSystem(file);
    const auto end = std::chrono::steady_clock::now();
    kernel.SetCallSink(nullptr);
    RunResult result;
    result.seconds = Seconds(end - start);
    result.driverCalls = calls;
    result.ok = CSpiUpdate::GetInstance()->m_strErrorMessage.isEmpty();
    if (!result.ok)
        std::printf("  run failed: %s\n", CSpiUpdate::GetInstance()->m_strErrorMessage.toRawUTF8());
    if (!Replug(kernel, dac))
        std::printf("  the DAC did not come back after the re-plug\n");
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    bool realtime = true;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-realtime") == 0)
            realtime = false;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    auto kernel = std::make_shared<sim::SimKernel>();
    platform::ScopedDefaultBackend backend(kernel);
    const sim::DacId dac = kernel->PlugNew();
    CZQDacControlSingleton::GetInstance(); // polls every 100 ms for real, as in the app
    const juce::File file = ShippedSystemFile();
    if (!file.existsAsFile())
    {
        std::printf("missing %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    auto zero = std::make_shared<ZeroSleeper>();
    CSpiUpdate::GetInstance()->SetSleeper(zero);
    std::vector<double> seconds;
    std::size_t calls = 0;
    for (int run = 0; run < runs; ++run)
    {
        const auto result = TimeOneRun(*kernel, dac, file);
        if (!result.ok)
            return 1;
        seconds.push_back(result.seconds);
        calls = result.driverCalls;
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("zero-length pauses: %d runs, median %.4f s (min %.4f, max %.4f) for %zu driver "
                "calls, %.2f us per call\n",
                runs, median, seconds.front(), seconds.back(), calls,
                1e6 * median / static_cast<double>(calls));

    if (realtime)
    {
        auto timed = std::make_shared<TimedRealSleeper>();
        CSpiUpdate::GetInstance()->SetSleeper(timed);
        const auto result = TimeOneRun(*kernel, dac, file);
        if (!result.ok)
            return 1;
        const double pauses = static_cast<double>(timed->Total()) / 1000.0;
        std::printf("real time: %.3f s wall, pauses %.3f s, ratio %.5f (goal <= 1.005)\n",
                    result.seconds, pauses, result.seconds / pauses);

        // The same 1,039 pauses slept alone on a thread, without a driver call: what the
        // machine's sleep overshoot alone adds.
        struct PauseOnly final : juce::Thread
        {
            PauseOnly() : juce::Thread("UpdateThread") {}
            void run() override
            {
                const auto start = std::chrono::steady_clock::now();
                auto sleep = [](int ms) { Sleeper::Real()->Sleep(ms); };
                sleep(500);
                sleep(100);
                for (int i = 0; i < 1024; ++i)
                    sleep(30);
                sleep(100);
                sleep(100);
                for (int i = 0; i < 10; ++i)
                    sleep(50);
                sleep(2000);
                m_seconds = Seconds(std::chrono::steady_clock::now() - start);
            }
            std::atomic<double> m_seconds{0};
        } pauseOnly;
        pauseOnly.startThread();
        while (pauseOnly.isThreadRunning())
            juce::Thread::sleep(100);
        std::printf("pauses alone: %.3f s wall, ratio %.5f\n", pauseOnly.m_seconds.load(),
                    pauseOnly.m_seconds.load() / 34.02);
    }

    CSpiUpdate::DestroyInstance();
    CZQDacControlSingleton::DestroyInstance();
    return 0;
}
