// Times whole firmware updates against the in-process simulated DAC through the real DAC
// control:
//   1. with pauses of zero length: the time the ~49,000 driver calls and the engine itself
//      take, i.e. what a run costs beyond its pauses;
//   2. the overshoot of 5 ms pauses, the sleeper's and a plain thread wait's taking turns;
//   3. in real time, in rounds: each round one whole update, whose wall time over the 34.02 s
//      of pauses it asked for is the round's ratio; the median of the rounds' ratios with its
//      spread is weighed against the goal (BenchStats.h). After the rounds, the same pauses
//      slept alone (by the sleeper, and by a plain thread wait, side by side in the same
//      seconds), for what the sleeping itself costs.
//
//   bench_UpdateBench [--runs N] [--rounds N] [--no-realtime]

#include "BenchStats.h"
#include "device/CZQDacControlSingleton.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"
#include "timing/Sleeper.h"
#include "update/CSpiUpdate.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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

// The update's 1,039 pauses (34.02 s) slept alone on a thread of their own, without a
// driver call: what the sleep itself overshoots.
constexpr double kPauseSeconds = 34.02;

class PauseOnly final : public juce::Thread
{
public:
    PauseOnly(const juce::String& name, std::function<void(int)> sleep)
        : juce::Thread(name), m_sleep(std::move(sleep))
    {
    }
    ~PauseOnly() override { stopThread(60000); }

    void run() override
    {
        const auto start = std::chrono::steady_clock::now();
        m_sleep(500);
        m_sleep(100);
        for (int i = 0; i < 1024; ++i)
            m_sleep(30);
        m_sleep(100);
        m_sleep(100);
        for (int i = 0; i < 10; ++i)
            m_sleep(50);
        m_sleep(2000);
        m_seconds = Seconds(std::chrono::steady_clock::now() - start);
    }

    std::atomic<double> m_seconds{0};

private:
    std::function<void(int)> m_sleep;
};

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

// Median overshoot of short pauses, in microseconds: the sleeper and a plain juce::Thread::wait
// take turns on one thread, so that the machine's load falls on both alike.
class OvershootProbe final : public juce::Thread
{
public:
    OvershootProbe() : juce::Thread("OvershootProbe") {}
    ~OvershootProbe() override { stopThread(60000); }

    void run() override
    {
        for (int i = 0; i < kPauses; ++i)
        {
            m_sleeper.push_back(Overshoot([] { Sleeper::Real()->Sleep(kPauseMs); }));
            m_plain.push_back(Overshoot([this] { wait(kPauseMs); }));
        }
    }

    std::vector<double> m_sleeper;
    std::vector<double> m_plain;

private:
    static constexpr int kPauses = 200;
    static constexpr int kPauseMs = 5;

    template <class Pause> static double Overshoot(Pause pause)
    {
        const auto start = std::chrono::steady_clock::now();
        pause();
        return Seconds(std::chrono::steady_clock::now() - start) * 1e6 - kPauseMs * 1000.0;
    }
};
} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    int rounds = 4;
    bool realtime = true;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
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

    {
        OvershootProbe probe;
        probe.startThread();
        while (probe.isThreadRunning())
            juce::Thread::sleep(50);
        const auto sleeper = bench::SpreadOf(probe.m_sleeper);
        const auto plain = bench::SpreadOf(probe.m_plain);
        std::printf("5 ms pauses, median overshoot (200 each, taking turns): sleeper %.1f us, "
                    "plain wait %.1f us\n",
                    sleeper.median, plain.median);
        char details[128];
        std::snprintf(details, sizeof details,
                      "plain thread wait, the same pauses taking turns: %.0f us (IQR %.0f to %.0f)",
                      plain.median, plain.q1, plain.q3);
        bench::Report("update.sleeper_overshoot_us",
                      "Overshoot of a 5 ms pause by the sleeper, us (one value per pause)", sleeper,
                      std::nullopt, 1, details);
    }

    if (realtime)
    {
        // The real update on its own, as the app runs it (with the DAC control's poll), round
        // after round; then the update's pauses alone, slept by the real sleeper and by a plain
        // juce::Thread::wait (the machine's usual sleep) side by side in the same seconds.
        // Running the references beside the update would give it three pausing threads to
        // share two cores with.
        auto timed = std::make_shared<TimedRealSleeper>();
        CSpiUpdate::GetInstance()->SetSleeper(timed);
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round)
        {
            const long before = timed->Total();
            const auto result = TimeOneRun(*kernel, dac, file);
            if (!result.ok)
                return 1;
            const double pauses = static_cast<double>(timed->Total() - before) / 1000.0;
            ratios.push_back(result.seconds / pauses);
            std::printf("real time, round %d: %.3f s wall, pauses %.3f s, ratio %.5f\n", round + 1,
                        result.seconds, pauses, ratios.back());
        }

        PauseOnly sleeperPauses("UpdateThread", [](int ms) { Sleeper::Real()->Sleep(ms); });
        PauseOnly plainPauses("PlainWait",
                              [](int ms) { juce::Thread::getCurrentThread()->wait(ms); });
        sleeperPauses.startThread();
        plainPauses.startThread();
        while (sleeperPauses.isThreadRunning() || plainPauses.isThreadRunning())
            juce::Thread::sleep(100);
        const double sleeperRatio = sleeperPauses.m_seconds.load() / kPauseSeconds;
        const double plainRatio = plainPauses.m_seconds.load() / kPauseSeconds;
        std::printf("pauses alone, after the rounds: sleeper %.3f s (ratio %.5f), plain wait "
                    "%.3f s (ratio %.5f)\n",
                    sleeperPauses.m_seconds.load(), sleeperRatio, plainPauses.m_seconds.load(),
                    plainRatio);
        char details[160];
        std::snprintf(details, sizeof details,
                      "the pauses alone, once: sleeper %.4f, plain thread wait %.4f", sleeperRatio,
                      plainRatio);
        bench::Report("update.update_ratio", "In-process update wall time / 34.02 s of pauses",
                      bench::SpreadOf(ratios), 1.002, 4, details);
    }

    CSpiUpdate::DestroyInstance();
    CZQDacControlSingleton::DestroyInstance();
    return 0;
}
