// The service's endpoint as clients meet it: accepting them, and its folder over the
// service's life. Each test runs a service of its own in a private folder.

#include "helpers/ServiceFixture.h"
#include "ipc/ServiceBackend.h"
#include "ipc/UnixSocket.h"
#include "simservice/SimControlClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
using P = sim::SimControlProtocol;

// A status request answered by the service at the endpoint, within the control client's own
// time-outs: the number of DACs it reports.
platform::Expected<std::size_t> StatusAnswered(const ipc::ServiceEndpoint& endpoint)
{
    sim::SimControlClient control;
    if (auto connected = control.Connect(endpoint); !connected)
        return connected.error();
    P::Request request;
    request.op = P::OpStatus;
    const platform::Expected<P::Reply> reply = control.Send(request);
    if (!reply)
        return reply.error();
    return reply->dacs.size();
}

bool IsOnDisk(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}
} // namespace

// Connections that never say a word must not cost the others their answer: each client
// below comes after every slot has been taken by a silent one, and is answered within its
// own time-out (the silent ones would be let go only far later).
TEST(SimService, ClientsAreAnsweredWhileSilentConnectionsTakeEverySlot)
{
    TempEndpoint temp;
    const ipc::ServiceEndpoint endpoint = temp.Endpoint();
    sim::SimService::Options options;
    options.helloTimeoutMs = 120000;
    InProcessService service(endpoint, options);
    service.kernel->PlugNew();

    struct Case
    {
        const char* name;
        std::function<void()> client;
    };
    const std::vector<Case> cases = {
        {"vuxa-dac-sim status",
         [&]
         {
             const platform::Expected<std::size_t> dacs = StatusAnswered(endpoint);
             ASSERT_TRUE(dacs) << dacs.error().text;
             EXPECT_EQ(*dacs, 1u);
         }},
        {"a driver-service client (vuxa-zp33ctl info, the window)",
         [&]
         {
             auto backend = std::make_shared<ipc::ServiceBackend>(TestBackendOptions(endpoint));
             EXPECT_TRUE(backend->IsConnected());
             EXPECT_EQ(backend->MatchServices({sim::SimKernel::kServiceClass}).services.size(), 1u);
             backend->Stop();
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<ipc::UnixSocket> silent;
        for (std::size_t i = 0; i < options.maxClients; ++i)
        {
            auto socket = ipc::UnixSocket::Connect(endpoint.SocketPath(), 10000);
            ASSERT_TRUE(socket) << socket.error().text;
            silent.push_back(std::move(socket).value());
        }
        c.client();
    }
}

// The service's folder and its lock go when the service ends, however it is told to; a
// service starting meanwhile either finds the endpoint taken or takes it whole, never one
// that another removes under it.
TEST(SimService, TheEndpointFolderGoesWithTheServiceAndNeverFromUnderAnother)
{
    TempEndpoint temp;
    const ipc::ServiceEndpoint endpoint = temp.Endpoint();
    enum class End
    {
        StopRequest, // vuxa-dac-sim stop
        Shutdown     // a signal: the daemon's own Stop
    };
    for (const End end : {End::StopRequest, End::Shutdown})
    {
        SCOPED_TRACE(end == End::StopRequest ? "stop request" : "shutdown");
        {
            InProcessService service(endpoint);
            ASSERT_TRUE(IsOnDisk(endpoint.LockPath()));
            if (end == End::StopRequest)
            {
                sim::SimControlClient control;
                const platform::Expected<void> connected = control.Connect(endpoint);
                ASSERT_TRUE(connected) << connected.error().text;
                P::Request request;
                request.op = P::OpStop;
                const platform::Expected<P::Reply> reply = control.Send(request);
                ASSERT_TRUE(reply) << reply.error().text;
                service.service->WaitUntilStopRequested();
            }
            service.service->Stop();
            EXPECT_FALSE(IsOnDisk(endpoint.SocketPath()));
            EXPECT_FALSE(IsOnDisk(endpoint.LockPath()));
            EXPECT_FALSE(IsOnDisk(endpoint.Folder()));
        }
    }

    // Services started and stopped side by side on one endpoint: at most one runs at a time,
    // and each that started is reachable at its endpoint until it stops.
    constexpr int kRounds = 150;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> unreachable{0};
    std::atomic<int> started{0};
    const auto churn = [&]
    {
        for (int round = 0; round < kRounds; ++round)
        {
            sim::SimService::Options options;
            options.endpoint = endpoint;
            sim::SimService service(std::make_shared<sim::SimKernel>(), options);
            if (!service.Start())
                continue;
            ++started;
            if (++running > 1)
                ++overlaps;
            if (!StatusAnswered(endpoint))
                ++unreachable;
            --running;
            service.Stop();
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_GT(started.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(unreachable.load(), 0);
    EXPECT_FALSE(IsOnDisk(endpoint.Folder()));
}
