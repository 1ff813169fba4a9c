// Costs of the controller's status poll, against the in-process simulated DAC:
//  1. one poll (UpdateStatus) with a current DAC: driver calls and nanoseconds per poll;
//  2. the CPU share of the polling thread "VAVODU Event" at the real 100 ms period.
// Usage: bench_PollBench [seconds for part 2, default 10]

#include "device/CVavoduControllerMac.h"
#include "platform/ManualRunLoop.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace
{
// Adds seconds and nanoseconds of the calling thread's own CPU clock, so 2 s and 500 ns give
// 2000000500; only the thread that calls it is counted.
std::int64_t ThreadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Real sleeping, noting the polling thread's own CPU time before each pause.
class CpuNotingSleeper final : public Sleeper
{
public:
    void Sleep(int milliseconds) override
    {
        // The figure is the calling thread's total up to its latest pause, so CPU spent after the
        // last pause before the main thread reads it is left out.
        m_cpuNs = ThreadCpuNanoseconds();
        ++m_polls;
        Sleeper::Real()->Sleep(milliseconds);
    }

    // Atomic because one thread writes these in Sleep while MeasurePollingThread reads them from
    // the main thread.
    std::atomic<std::int64_t> m_cpuNs{0};
    std::atomic<int> m_polls{0};
};

void MeasureOnePoll(sim::SimKernel& kernel)
{
    CVavoduControllerMac controller(L"VUXA USB Audio Device Driver", true);
    // A thousand polls before counting, so one-off work of the first polls stays out of the call
    // log that is counted.
    for (int i = 0; i < 1000; ++i)
        controller.UpdateStatus();

    kernel.ClearCallLog();
    constexpr int kCounted = 1000;
    for (int i = 0; i < kCounted; ++i)
        controller.UpdateStatus();
    // Log entries over the counted polls: 3000 entries after 1000 polls give 3.00 calls per poll.
    const double callsPerPoll = static_cast<double>(kernel.GetCallLog().size()) / kCounted;

    constexpr int kTimed = 50000;
    // Keeps the fastest of five runs, which leaves out runs slowed by other load on the machine.
    double best = 1e30;
    for (int run = 0; run < 5; ++run)
    {
        kernel.ClearCallLog();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTimed; ++i)
            controller.UpdateStatus();
        const auto ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count();
        best = std::min(best, ns / kTimed);
    }
    std::printf(
        "one poll with a current DAC: %.2f driver calls, %.0f ns per poll (best of 5 x %d)\n",
        callsPerPoll, best, kTimed);
}

void MeasurePollingThread(int seconds)
{
    // Shared with the controller, and kept here so the counters can still be read while the
    // controller runs.
    const auto sleeper = std::make_shared<CpuNotingSleeper>();
    auto controller =
        std::make_unique<CVavoduControllerMac>(L"VUXA USB Audio Device Driver", false, sleeper);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto wallNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // Read before the controller is destroyed, so the cost of stopping is not in the CPU share but
    // only in stopMs.
    const auto cpuNs = static_cast<double>(sleeper->m_cpuNs.load());
    const int polls = sleeper->m_polls.load();
    const auto stopStart = std::chrono::steady_clock::now();
    controller.reset();
    const auto stopMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopStart)
            .count();
    // Share of one core is CPU over wall time: 3 ms of CPU over 10 s gives 0.03 %.
    std::printf("polling thread at the real 100 ms period over %d s: %d polls, %.3f ms CPU, "
                "%.4f %% of one core; destruction took %.2f ms\n",
                seconds, polls, cpuNs / 1e6, 100.0 * cpuNs / wallNs, stopMs);
}
} // namespace

int main(int argc, char** argv)
{
    // A missing, zero or non-numeric argument leaves at least one second.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const auto kernel = std::make_shared<sim::SimKernel>();
    const platform::ScopedDefaultBackend backend(kernel);
    platform::ManualRunLoop loop;
    // Plugs a DAC first, so both measurements poll one that is present.
    kernel->PlugNew();

    MeasureOnePoll(*kernel);
    MeasurePollingThread(seconds);
    return 0;
}
