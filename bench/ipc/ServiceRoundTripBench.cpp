// One method call through the simulator service (socket, service thread, simulated driver and
// back) against a bare echo of a message of the same size over a Unix socket, measured in
// alternating rounds (echo, service, echo, service, ...) so that a change in the machine's load
// falls on both sides of a round alike.
//
// Prints the median time per round trip of each, and the median of the per-round ratios with
// their interquartile range against the goal (see BenchStats.h).
//
// The ratio depends on where the scheduler puts the two sides: a round trip between threads
// on one core costs a switch, one between cores a wake-up of the other core. --placement
// pins them on purpose (one-core: both sides on core 0; two-cores: the client on core 0, the
// service's and the echo's threads on core 1; free: the scheduler decides), and --processes
// puts the service and the echo in a child process, as the app meets the service. Either
// way it prints how many calls found both sides on one core.
//   bench_ServiceRoundTripBench [--rounds N] [--placement free|one-core|two-cores] [--processes]

#include "BenchStats.h"
#include "EchoServer.h"
#include "SameCoreCounter.h"
#include "ServiceBenchRig.h"
#include "ServiceChildProcess.h"
#include "ThreadPlacement.h"
#include "ipc/UnixSocket.h"
#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
using namespace ipc;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr int kCallsPerRound = 2000;
constexpr int kConnectionsPerRound = 100;

// A new connection to the service, as every client's socket begins: connect, the control
// hello, its welcome, and the end. What the service pays per connection (its buffers, its
// serving thread) is in it.
bool OpenControlConnection(const ServiceEndpoint& endpoint)
{
    auto socket = UnixSocket::Connect(endpoint.SocketPath());
    WireChannel channel(socket ? std::move(*socket) : UnixSocket());
    WireWriter hello = WireProtocol::Begin(WireProtocol::OpOpenControl, 1);
    WireProtocol::Write(hello, WireProtocol::OpOpenControl, WireProtocol::Hello{});
    return channel.Write(hello.Data()) && channel.Read(5000);
}
} // namespace

int main(int argc, char** argv)
{
    int rounds = 31;
    std::optional<ThreadPlacement> placement = ThreadPlacement::Parse("free");
    bool processes = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--placement") == 0 && i + 1 < argc)
            placement = ThreadPlacement::Parse(argv[++i]);
        else if (std::strcmp(argv[i], "--processes") == 0)
            processes = true;
    }
    if (!placement)
    {
        std::fprintf(stderr, "--placement is free, one-core or two-cores\n");
        return 2;
    }

    // The server side first: its threads keep the core they were made on.
    SameCoreCounter counter;
    char childRoot[] = "/tmp/vuxa-bench-child-XXXXXX";
    std::optional<ServiceChildProcess> child;
    if (processes)
    {
        if (::mkdtemp(childRoot) == nullptr)
            return 1;
        child.emplace(childRoot, *placement, counter);
        if (!child->Ready())
        {
            std::fprintf(stderr, "the service process did not start\n");
            return 1;
        }
    }
    if (!(processes ? placement->PinClientSide() : placement->PinServerSide()))
    {
        std::fprintf(stderr, "cannot pin threads for placement %s\n", placement->Name());
        return 1;
    }
    ServiceBenchRig rig(child ? std::optional<ServiceEndpoint>(child->Endpoint()) : std::nullopt);
    if (!rig.Open())
        return 1;
    const std::string& root = rig.Root();
    const ObjectHandle connection = rig.Connection();
    sim::SimKernel& kernel = rig.Kernel();
    ServiceBackend& backend = rig.Backend();
    std::optional<EchoServer> inProcessEcho;
    if (!processes)
    {
        kernel.SetCallHook([&counter](const sim::CallContext&)
                           { counter.ServerServing(SameCoreCounter::Service); });
        inProcessEcho.emplace(root + "/echo.sock",
                              [&counter] { counter.ServerServing(SameCoreCounter::Echo); });
    }
    const std::string echoPath = processes ? child->EchoPath() : root + "/echo.sock";
    placement->PinClientSide();

    // The status read (selector 6), as the polling thread makes it.
    auto serviceCall = [&]
    {
        counter.ClientCalling();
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
    auto backendCall = [&]
    {
        counter.ClientCalling();
        return backend.CallMethod(request).status == kStatusSuccess;
    };

    // The echo carries messages of the sizes of that call: the request, and the reply.
    WireWriter requestFrame = WireProtocol::Begin(WireProtocol::OpCallMethod, 1);
    WireProtocol::Write(requestFrame, request);
    auto echoSocket = UnixSocket::Connect(echoPath);
    WireChannel echoChannel(echoSocket ? std::move(*echoSocket) : UnixSocket());
    const std::vector<std::uint8_t> echoPayload = requestFrame.Data();
    auto echoCall = [&]
    {
        counter.ClientCalling();
        return echoChannel.Write(echoPayload) && echoChannel.Read(-1);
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

    // What the simulated driver itself takes per call, for reference (in this process).
    if (kernel.GetDacs().empty())
        kernel.PlugNew();
    kernel.SetCallHook(nullptr);
    CallMethodRequest direct = request;
    {
        const MatchServicesReply services = kernel.MatchServices({sim::SimKernel::kServiceClass});
        direct.connection = kernel.OpenService({services.services.at(0), 0}).connection;
    }
    auto kernelCall = [&] { return kernel.CallMethod(direct).status == kStatusSuccess; };

    const ServiceEndpoint endpoint = rig.Endpoint();
    auto measureConnections = [&endpoint]
    {
        const auto start = Clock::now();
        for (int i = 0; i < kConnectionsPerRound; ++i)
            if (!OpenControlConnection(endpoint))
                std::abort();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
               kConnectionsPerRound;
    };

    std::vector<double> echoTimes, serviceTimes, backendTimes, kernelTimes, connectionTimes;
    for (int round = 0; round < rounds; ++round)
    {
        echoTimes.push_back(measure(echoCall));
        serviceTimes.push_back(measure(serviceCall));
        backendTimes.push_back(measure(backendCall));
        kernelTimes.push_back(measure(kernelCall));
        connectionTimes.push_back(measureConnections());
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
    const bench::Spread connections = bench::SpreadOf(connectionTimes);
    std::printf(
        "a new connection, hello to welcome:     %8.2f us (IQR %.2f to %.2f, %d per round)\n",
        connections.median, connections.q1, connections.q3, kConnectionsPerRound);

    const double echoSame = counter.SameShare(SameCoreCounter::Echo);
    const double serviceSame = counter.SameShare(SameCoreCounter::Service);
    std::printf("placement %s, %s; calls that found both sides on one core: echo %.0f %%, "
                "service %.0f %%\n",
                placement->Name(), processes ? "service in another process" : "one process",
                echoSame * 100, serviceSame * 100);

    // The free placement in one process keeps the figure's first id; the others are named.
    std::string id = "roundtrip.call_echo_ratio";
    std::string figure = "Method call through the service / raw Unix-socket echo";
    if (placement->GetKind() != ThreadPlacement::Kind::Free || processes)
    {
        id += std::string(".") + placement->Name() + (processes ? ".processes" : "");
        figure += std::string(" (") + placement->Name() +
                  (processes ? ", service in another process)" : ")");
    }
    char details[160];
    std::snprintf(details, sizeof details,
                  "service %.1f us vs echo %.1f us; same core: echo %.0f %%, service %.0f %%",
                  serviceUs, echoUs, echoSame * 100, serviceSame * 100);
    bench::Report(id, figure, bench::SpreadOf(bench::Ratios(serviceTimes, echoTimes)), 1.2, 3,
                  details);
    if (processes)
    {
        std::error_code ignored;
        std::filesystem::remove_all(childRoot, ignored);
    }
    return 0;
}
