// One whole firmware update in real time through the simulator service, as the application
// makes it: the update engine (CSpiUpdate) on a thread of its own, through the DAC control,
// the service backend and the socket, paced by the real sleeper (34.02 s of pauses), while
// the DAC control's polling thread reads the DAC every 100 ms. Prints the wall time and its
// ratio to the pauses.

#include "ServiceBenchRig.h"
#include "device/CZQDacControlSingleton.h"
#include "platform/Sleeper.h"
#include "update/CSpiUpdate.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>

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
        status = error.isEmpty() ? 0 : 1;
        CSpiUpdate::DestroyInstance();
        CZQDacControlSingleton::DestroyInstance();
    }
    return status;
}
