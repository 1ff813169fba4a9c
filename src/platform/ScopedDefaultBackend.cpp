/*
 * Saves the current default backend, installs the given one, and restores the saved one when
 * destroyed.
 */
#include "platform/ScopedDefaultBackend.h"

#include "platform/DriverServices.h"

namespace platform
{
ScopedDefaultBackend::ScopedDefaultBackend(std::shared_ptr<KernelBackend> backend)
    : m_previous(GetDefaultBackend())
{
    SetDefaultBackend(std::move(backend));
}

ScopedDefaultBackend::~ScopedDefaultBackend()
{
    SetDefaultBackend(std::move(m_previous));
}
} // namespace platform
