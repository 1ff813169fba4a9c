#pragma once

#include "platform/KernelBackend.h"

#include <atomic>

namespace platform
{
// The backend in use while none is installed: it serves no service, so matching finds
// nothing, registrations never notify, and anything that needs a driver fails.
class EmptyBackend final : public KernelBackend
{
public:
    void AttachNoticeSink(std::weak_ptr<NoticeSink> sink) override;
    MatchServicesReply MatchServices(const MatchServicesRequest& request) override;
    RegisterMatchingReply RegisterMatching(const RegisterMatchingRequest& request) override;
    void UnregisterMatching(const UnregisterMatchingRequest& request) override;
    ParentReply GetParentEntry(const ParentRequest& request) override;
    PropertyReply GetProperty(const PropertyRequest& request) override;
    void ReleaseEntry(const ReleaseEntryRequest& request) override;
    AllocatePortReply AllocatePort(const AllocatePortRequest& request) override;
    void DestroyPort(const DestroyPortRequest& request) override;
    OpenServiceReply OpenService(const OpenServiceRequest& request) override;
    StatusReply CloseConnection(const CloseConnectionRequest& request) override;
    StatusReply SetNotificationPort(const SetNotificationPortRequest& request) override;
    StatusReply MapMemory(const MapMemoryRequest& request) override;
    CallMethodReply CallMethod(const CallMethodRequest& request) override;

private:
    std::atomic<BackendId> m_nextId{1};
};
} // namespace platform
