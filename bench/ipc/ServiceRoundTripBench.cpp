// One method call through the simulator service (socket, service thread, simulated driver and
// back) against a bare echo of a message of the same size over a Unix socket, measured in
// alternating rounds (echo, service, echo, service, ...) so that a change in the machine's load
// falls on both sides of a round alike.
//
// Prints the median time per round trip of each, and the median of the per-round ratios with
// their interquartile range against the goal (see BenchStats.h).
//   bench_ServiceRoundTripBench [--rounds N]

#include "BenchStats.h"
#include "EchoServer.h"
#include "ServiceBenchRig.h"
#include "ipc/UnixSocket.h"
#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace platform;
using namespace ipc;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr int kCallsPerRound = 2000;
} // namespace

int main(int argc, char** argv)
{
    int rounds = 31;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));

    ServiceBenchRig rig;
    if (!rig.Open())
        return 1;
    const std::string& root = rig.Root();
    const ObjectHandle connection = rig.Connection();
    sim::SimKernel& kernel = rig.Kernel();
    ServiceBackend& backend = rig.Backend();

    // The status read (selector 6), as the polling thread makes it.
    auto serviceCall = [&]
    {
        std::uint8_t info[16];
        std::size_t size = sizeof(info);
        return ConnectCallMethod(connection, 6, nullptr, 0, nullptr, 0, nullptr, nullptr, info,
                                 &size) == kStatusSuccess;
    };
    // The same exchange on the bare backend, without the facade's handle table.
    CallMethodRequest request;
    request.selector = 6;
    request.structureOutputCapacity = 16;
    {
        const MatchServicesReply services = backend.MatchServices({sim::SimKernel::kServiceClass});
        request.connection = backend.OpenService({services.services.at(0), 0}).connection;
    }
    auto backendCall = [&] { return backend.CallMethod(request).status == kStatusSuccess; };

    // The echo carries messages of the sizes of that call: the request, and the reply.
    WireWriter requestFrame = WireProtocol::Begin(WireProtocol::OpCallMethod, 1);
    WireProtocol::Write(requestFrame, request);
    EchoServer echo(root + "/echo.sock");
    std::string error;
    WireChannel echoChannel(UnixSocket::Connect(root + "/echo.sock", error));
    const std::vector<std::uint8_t> echoPayload = requestFrame.Data();
    std::vector<std::uint8_t> echoReply;
    auto echoCall = [&]
    {
        return echoChannel.Write(echoPayload) == WireChannel::Result::Ok &&
               echoChannel.Read(echoReply, -1) == WireChannel::Result::Ok;
    };

    auto measure = [](const auto& call)
    {
        const auto start = Clock::now();
        for (int i = 0; i < kCallsPerRound; ++i)
            if (!call())
                std::abort();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
               kCallsPerRound;
    };
    for (int i = 0; i < 500; ++i) // warm up
        echoCall(), serviceCall(), backendCall();

    // What the simulated driver itself takes per call, for reference.
    CallMethodRequest direct = request;
    {
        const MatchServicesReply services = kernel.MatchServices({sim::SimKernel::kServiceClass});
        direct.connection = kernel.OpenService({services.services.at(0), 0}).connection;
    }
    auto kernelCall = [&] { return kernel.CallMethod(direct).status == kStatusSuccess; };

    std::vector<double> echoTimes, serviceTimes, backendTimes, kernelTimes;
    for (int round = 0; round < rounds; ++round)
    {
        echoTimes.push_back(measure(echoCall));
        serviceTimes.push_back(measure(serviceCall));
        backendTimes.push_back(measure(backendCall));
        kernelTimes.push_back(measure(kernelCall));
    }
    const double echoUs = bench::SpreadOf(echoTimes).median;
    const double serviceUs = bench::SpreadOf(serviceTimes).median;
    const double backendUs = bench::SpreadOf(backendTimes).median;
    std::printf("message: %zu bytes request, echo of the same size\n", echoPayload.size());
    std::printf("raw Unix-socket echo round trip:        %8.2f us (median of %d rounds x %d)\n",
                echoUs, rounds, kCallsPerRound);
    std::printf("method call through the service:        %8.2f us\n", serviceUs);
    std::printf("same call on the backend, no facade:    %8.2f us, ratio to the echo %.3f\n",
                backendUs, bench::SpreadOf(bench::Ratios(backendTimes, echoTimes)).median);
    std::printf("the simulated driver alone, in process: %8.2f us\n",
                bench::SpreadOf(kernelTimes).median);

    char details[128];
    std::snprintf(details, sizeof details, "service %.1f us vs echo %.1f us", serviceUs, echoUs);
    bench::Report("roundtrip.call_echo_ratio",
                  "Method call through the service / raw Unix-socket echo",
                  bench::SpreadOf(bench::Ratios(serviceTimes, echoTimes)), 1.2, 3, details);
    return 0;
}
