#pragma once

#include "platform/KernelBackend.h"

#include <memory>

namespace platform
{
// Installs a backend as the default for its lifetime and puts the previous one back after.
class ScopedDefaultBackend
{
public:
    explicit ScopedDefaultBackend(std::shared_ptr<KernelBackend> backend);
    ~ScopedDefaultBackend();

    ScopedDefaultBackend(const ScopedDefaultBackend&) = delete;
    ScopedDefaultBackend& operator=(const ScopedDefaultBackend&) = delete;

private:
    std::shared_ptr<KernelBackend> m_previous;
};
} // namespace platform
