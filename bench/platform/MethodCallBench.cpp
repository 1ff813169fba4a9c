// One method-call round trip through the driver-service layer to the in-process simulated
// driver: a status read (selector 6) and a 516-byte custom message (selector 29, a firmware
// version query). Report the median of the repetitions.
#include "platform/DriverServices.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace
{
// Keeps one connection open to a freshly plugged simulated DAC for a benchmark's whole life, with
// the simulated kernel installed as the default backend.
class OpenDac
{
public:
    // Members are built in declaration order, so m_kernel exists before m_installed is built from
    // it.
    OpenDac() : m_kernel(std::make_shared<sim::SimKernel>()), m_installed(m_kernel)
    {
        m_kernel->PlugNew();
        // A transcript is not what is measured: keep the log small.
        m_kernel->SetCallLogLimit(1024);
        platform::ObjectHandle iterator = 0;
        platform::GetMatchingServices(platform::ServiceMatching(sim::SimKernel::kServiceClass),
                                      &iterator);
        // Only the first matching service is opened; the iterator and service handles are released
        // once the connection exists.
        const platform::ObjectHandle service = platform::IteratorNext(iterator);
        platform::ObjectRelease(iterator);
        platform::ServiceOpen(service, 0, &m_connection);
        platform::ObjectRelease(service);
    }
    // The destructor body runs before the members are destroyed, so the connection closes while
    // the backend is still installed.
    ~OpenDac() { platform::ServiceClose(m_connection); }

    platform::ObjectHandle Connection() const { return m_connection; }

private:
    std::shared_ptr<sim::SimKernel> m_kernel;
    platform::ScopedDefaultBackend m_installed;
    platform::ObjectHandle m_connection = 0;
};

void StatusCall(benchmark::State& state)
{
    OpenDac dac;
    std::uint8_t status[16];
    for (auto _ : state)
    {
        // The length goes in by pointer, so it is reset to the buffer's size before every call.
        std::size_t length = sizeof status;
        const int result = platform::ConnectCallMethod(dac.Connection(), 6, nullptr, 0, nullptr, 0,
                                                       nullptr, nullptr, status, &length);
        benchmark::DoNotOptimize(result);
    }
}

void CustomMessage516(benchmark::State& state)
{
    OpenDac dac;
    std::uint8_t request[516] = {};
    const std::uint32_t type = 402;
    // The request holds a 4-byte type, copied in host byte order, then a byte at offset 4; the
    // rest stays zero.
    std::memcpy(request, &type, 4);
    request[4] = 98;
    std::uint8_t reply[516];
    for (auto _ : state)
    {
        // The reply is cleared on every pass, and that clearing is part of the timed loop.
        std::memset(reply, 0, sizeof reply);
        std::size_t length = sizeof reply;
        const int result =
            platform::ConnectCallMethod(dac.Connection(), 29, nullptr, 0, request, sizeof request,
                                        nullptr, nullptr, reply, &length);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(reply[4]);
    }
}
} // namespace

// Nine repetitions; only the aggregates across them are printed, not each repetition.
BENCHMARK(StatusCall)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(CustomMessage516)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
