#include "app/Application.h"
#include "ipc/ServiceBackend.h"

#include <memory>

// The program as shipped reaches the DAC through the simulator service: its backend is
// installed when the application object is made, before initialise() opens the driver, and
// stopped once shutdown() has closed every connection.
class ServiceApplication final : public Application
{
public:
    ServiceApplication() : m_service(ipc::ServiceBackend::InstallAsDefault()) {}

    void shutdown() override
    {
        Application::shutdown();
        m_service->Stop();
    }

private:
    const std::shared_ptr<ipc::ServiceBackend> m_service;
};

START_JUCE_APPLICATION(ServiceApplication)
