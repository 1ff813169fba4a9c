#pragma once

#include "EchoServer.h"
#include "SameCoreCounter.h"
#include "ThreadPlacement.h"
#include "ipc/ServiceEndpoint.h"
#include "sim/SimKernel.h"
#include "simservice/SimService.h"

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

// The server side of a round trip in a process of its own, as the app meets the service: a
// simulator service with one DAC plugged in, and an echo server beside it, both counting the
// calls that found the client's core. Made before this process has any thread (it forks);
// the child ends when this object goes.
class ServiceChildProcess
{
public:
    ServiceChildProcess(const std::string& root, const ThreadPlacement& placement,
                        SameCoreCounter& counter)
        : m_root(root)
    {
        int ready[2];
        int stop[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(ready[0]);
            ::close(stop[1]);
            ::_exit(Serve(placement, counter, ready[1], stop[0]));
        }
        ::close(ready[1]);
        ::close(stop[0]);
        m_stop = stop[1];
        char byte = 0;
        m_ready = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ServiceChildProcess()
    {
        if (m_stop >= 0)
            ::close(m_stop);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    ServiceChildProcess(const ServiceChildProcess&) = delete;
    ServiceChildProcess& operator=(const ServiceChildProcess&) = delete;

    bool Ready() const { return m_ready; }
    ipc::ServiceEndpoint Endpoint() const { return ipc::ServiceEndpoint(m_root + "/run/sim.sock"); }
    std::string EchoPath() const { return m_root + "/echo.sock"; }

private:
    int Serve(const ThreadPlacement& placement, SameCoreCounter& counter, int ready, int stop)
    {
        placement.PinServerSide();
        auto kernel = std::make_shared<sim::SimKernel>();
        kernel->SetCallLogLimit(0);
        sim::SimService::Options options;
        options.endpoint = Endpoint();
        sim::SimService service(kernel, options);
        if (!service.Start())
            return 1;
        kernel->PlugNew();
        kernel->SetCallHook([&counter](const sim::CallContext&)
                            { counter.ServerServing(SameCoreCounter::Service); });
        EchoServer echo(EchoPath(), [&counter] { counter.ServerServing(SameCoreCounter::Echo); });
        const char byte = 1;
        if (::write(ready, &byte, 1) != 1)
            return 1;
        char ignored = 0;
        while (::read(stop, &ignored, 1) > 0)
        {
        }
        service.Stop();
        return 0;
    }

    const std::string m_root;
    pid_t m_pid = -1;
    int m_stop = -1;
    bool m_ready = false;
};
