// One method call round trip through VavoduDevice on the in-process simulated driver: a
// status read (selector 6) and a 516-byte custom message (selector 29). Run with
// --benchmark_repetitions=N for the median.
#include "device/VavoduDevice.h"
#include "device/VavoduDriver.h"
#include "platform/ManualRunLoop.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
// One simulated DAC, discovered and opened by a driver of the benchmark's own.
struct Environment
{
    Environment()
    {
        kernel->SetCallLogLimit(1024);
        kernel->PlugNew();
        if (driver.Open(&loop, &loop, 8) != 0 || driver.mDeviceList.GetCount() != 1)
            std::abort();
        device = driver.mDeviceList.GetDevices().front();
    }
    ~Environment() { driver.Close(); }

    std::shared_ptr<sim::SimKernel> kernel = std::make_shared<sim::SimKernel>();
    platform::ScopedDefaultBackend backend{kernel};
    platform::ManualRunLoop loop;
    VavoduDriver driver;
    std::shared_ptr<VavoduDevice> device;
};

Environment& Env()
{
    static Environment environment;
    return environment;
}

void BM_GetStatusInfo(benchmark::State& state)
{
    VavoduDevice& device = *Env().device;
    tagVAVODU_StatusInfo status{};
    for (auto _ : state)
    {
        if (device.GetStatusInfo(status) != 0)
            state.SkipWithError("GetStatusInfo failed");
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_GetStatusInfo);

void BM_CustomCommand516(benchmark::State& state)
{
    VavoduDevice& device = *Env().device;
    tagVAVODU_Message request{};
    tagVAVODU_Message reply{};
    SetMessageType(kVavoduMessageQueryDevice, &request);
    SetMessageBody(static_cast<unsigned char>(98), &request);
    for (auto _ : state)
    {
        unsigned int replyLength = sizeof(reply);
        if (device.CustomCommand(&request, &reply, sizeof(request), &replyLength) != 0)
            state.SkipWithError("CustomCommand failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_CustomCommand516);
} // namespace

BENCHMARK_MAIN();
