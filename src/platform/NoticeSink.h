#pragma once

#include "platform/KernelMessages.h"

namespace platform
{
// Receives the notices a backend pushes. The facade is the sink; it may be called from any
// thread and forwards every notice to the run loop its port is attached to.
class NoticeSink
{
public:
    virtual ~NoticeSink() = default;

    virtual void OnServiceNotice(const ServiceNotice& notice) = 0;
    virtual void OnQueueNotice(const QueueNotice& notice) = 0;
};
} // namespace platform
