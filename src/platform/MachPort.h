#pragma once

#include "platform/DriverTypes.h"
#include "platform/RunLoopSource.h"

#include <memory>

namespace platform
{
// A port wrapped with a callback (made by MachPortCreateWithPort): each signal on the port
// runs the callback through the wrapper's run-loop source. Destroying the wrapper
// invalidates it.
class MachPort
{
public:
    MachPort(PortHandle port, MachPortCallback callback, void* info);
    ~MachPort();

    MachPort(const MachPort&) = delete;
    MachPort& operator=(const MachPort&) = delete;

    PortHandle GetPort() const { return m_port; }
    MachPortCallback GetCallback() const { return m_callback; }
    void* GetInfo() const { return m_info; }
    const std::shared_ptr<RunLoopSource>& GetSource() const { return m_source; }

    void Invalidate();

private:
    const PortHandle m_port;
    const MachPortCallback m_callback;
    void* const m_info;
    const std::shared_ptr<RunLoopSource> m_source;
};
} // namespace platform
