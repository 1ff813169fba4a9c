#pragma once

#include "ipc/ServiceBackend.h"
#include "platform/DriverServices.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"
#include "simservice/SimService.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

// What the service benchmarks stand on: a simulator service in a fresh temporary folder with
// one DAC plugged in, the service backend installed as the default, and a connection open to
// that DAC through the facade. All of it is closed and the folder removed at the end. With an
// outside endpoint, the service is another process's (one DAC plugged in there) and only
// the client side is this rig's.
class ServiceBenchRig
{
public:
    ServiceBenchRig() : ServiceBenchRig(std::nullopt) {}
    explicit ServiceBenchRig(const std::optional<ipc::ServiceEndpoint>& outside)
        : m_root(MakeFolder()), m_kernel(std::make_shared<sim::SimKernel>())
    {
        m_kernel->SetCallLogLimit(0);
        if (outside)
            m_outside = *outside;
        else
            m_service.emplace(m_kernel, ServiceOptions(m_root));
    }

    ~ServiceBenchRig()
    {
        if (m_connection != 0)
            platform::ServiceClose(m_connection);
        if (m_dacService != 0)
            platform::ObjectRelease(m_dacService);
        if (m_backend != nullptr)
            m_backend->Stop();
        if (m_service)
            m_service->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    ServiceBenchRig(const ServiceBenchRig&) = delete;
    ServiceBenchRig& operator=(const ServiceBenchRig&) = delete;

    // Starts the service, plugs the DAC in and opens the connection. False, with the reason
    // printed, when any of that fails.
    bool Open()
    {
        if (const auto started = m_service ? m_service->Start() : platform::Expected<void>();
            !started)
        {
            std::fprintf(stderr, "cannot start the service: %s\n", started.error().text.c_str());
            return false;
        }
        if (m_service)
            m_dac = m_kernel->PlugNew();

        ipc::ServiceBackend::Options backendOptions;
        backendOptions.endpoint = m_service ? m_service->Endpoint() : *m_outside;
        m_backend = std::make_shared<ipc::ServiceBackend>(backendOptions);
        m_installed.emplace(m_backend);
        platform::ObjectHandle iterator = 0;
        platform::GetMatchingServices(platform::ServiceMatching(sim::SimKernel::kServiceClass),
                                      &iterator);
        m_dacService = platform::IteratorNext(iterator);
        platform::ObjectRelease(iterator);
        if (m_dacService == 0 ||
            platform::ServiceOpen(m_dacService, 0, &m_connection) != platform::kStatusSuccess)
        {
            std::fprintf(stderr, "no DAC through the service\n");
            return false;
        }
        return true;
    }

    const std::string& Root() const { return m_root; }
    ipc::ServiceEndpoint Endpoint() const { return m_service ? m_service->Endpoint() : *m_outside; }
    // The service's kernel (with an outside service: a kernel of this process, no DAC).
    sim::SimKernel& Kernel() { return *m_kernel; }
    ipc::ServiceBackend& Backend() { return *m_backend; }
    sim::DacId Dac() const { return m_dac; }
    platform::ObjectHandle Connection() const { return m_connection; }

private:
    static std::string MakeFolder()
    {
        char pattern[] = "/tmp/vuxa-bench-XXXXXX";
        return ::mkdtemp(pattern);
    }
    static sim::SimService::Options ServiceOptions(const std::string& root)
    {
        sim::SimService::Options options;
        options.endpoint = ipc::ServiceEndpoint(root + "/run/sim.sock");
        return options;
    }

    const std::string m_root;
    const std::shared_ptr<sim::SimKernel> m_kernel;
    std::optional<sim::SimService> m_service;
    std::optional<ipc::ServiceEndpoint> m_outside;
    std::shared_ptr<ipc::ServiceBackend> m_backend;
    std::optional<platform::ScopedDefaultBackend> m_installed;
    sim::DacId m_dac{};
    platform::ObjectHandle m_dacService = 0;
    platform::ObjectHandle m_connection = 0;
};
