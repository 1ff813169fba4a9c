#pragma once

#include "platform/KernelBackend.h"
#include "platform/RunLoopSource.h"

#include <memory>

namespace platform
{
// The port of matching notifications (made by NotificationPortCreate). Its source carries
// the callbacks of the registrations made on it; destroying the port stops them.
class NotificationPort
{
public:
    NotificationPort(std::shared_ptr<KernelBackend> backend, BackendId portId);
    ~NotificationPort();

    NotificationPort(const NotificationPort&) = delete;
    NotificationPort& operator=(const NotificationPort&) = delete;

    const std::shared_ptr<KernelBackend>& GetBackend() const { return m_backend; }
    BackendId GetPortId() const { return m_portId; }
    const std::shared_ptr<RunLoopSource>& GetSource() const { return m_source; }

private:
    const std::shared_ptr<KernelBackend> m_backend;
    const BackendId m_portId;
    const std::shared_ptr<RunLoopSource> m_source;
};
} // namespace platform
