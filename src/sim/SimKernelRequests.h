#pragma once

#include "platform/KernelMessages.h"
#include "platform/NoticeSink.h"

#include <memory>

namespace sim
{
class SimKernelState;

// The simulated kernel's handling of the driver-service requests (the KernelBackend calls):
// matching and the registry, ports, connections, and method calls, which pass the call
// hook, the method table's shapes, the update grant and the scripted faults before they
// reach the DAC. Each call is logged.
class SimKernelRequests
{
public:
    explicit SimKernelRequests(SimKernelState& state);

    void AttachNoticeSink(std::weak_ptr<platform::NoticeSink> sink);
    platform::MatchServicesReply MatchServices(const platform::MatchServicesRequest& request);
    platform::RegisterMatchingReply
    RegisterMatching(const platform::RegisterMatchingRequest& request);
    void UnregisterMatching(const platform::UnregisterMatchingRequest& request);
    platform::ParentReply GetParentEntry(const platform::ParentRequest& request);
    platform::PropertyReply GetProperty(const platform::PropertyRequest& request);
    void ReleaseEntry(const platform::ReleaseEntryRequest& request);
    platform::AllocatePortReply AllocatePort(const platform::AllocatePortRequest& request);
    void DestroyPort(const platform::DestroyPortRequest& request);
    platform::OpenServiceReply OpenService(const platform::OpenServiceRequest& request);
    platform::StatusReply CloseConnection(const platform::CloseConnectionRequest& request);
    platform::StatusReply SetNotificationPort(const platform::SetNotificationPortRequest& request);
    platform::StatusReply MapMemory(const platform::MapMemoryRequest& request);
    platform::CallMethodReply CallMethod(const platform::CallMethodRequest& request);

private:
    SimKernelState& m_state;
};
} // namespace sim
