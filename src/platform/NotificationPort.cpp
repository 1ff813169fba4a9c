#include "platform/NotificationPort.h"

namespace platform
{
NotificationPort::NotificationPort(std::shared_ptr<KernelBackend> backend, BackendId portId)
    : m_backend(std::move(backend)), m_portId(portId), m_source(RunLoopSource::Create())
{
}

NotificationPort::~NotificationPort()
{
    // No callback of a registration made on this port runs after this point.
    m_source->Invalidate();
    m_backend->DestroyPort(DestroyPortRequest{m_portId});
}
} // namespace platform
