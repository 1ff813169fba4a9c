/*
 * Ties a port handle to a callback and its own run-loop source; invalidation stops the source and
 * unbinds the wrapper in the table.
 */
#include "platform/MachPort.h"

#include "platform/ObjectTable.h"

namespace platform
{
MachPort::MachPort(PortHandle port, MachPortCallback callback, void* info)
    : m_port(port), m_callback(callback), m_info(info), m_source(RunLoopSource::Create())
{
}

MachPort::~MachPort()
{
    Invalidate();
}

void MachPort::Invalidate()
{
    // The source is stopped first, so no callback runs while the wrapper is being unbound from its
    // port.
    m_source->Invalidate();
    ObjectTable::Instance().UnbindWrapper(m_port, this);
}
} // namespace platform
