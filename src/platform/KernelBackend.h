#pragma once

#include "platform/KernelMessages.h"
#include "platform/NoticeSink.h"

#include <memory>

namespace platform
{
// What serves the driver-service facade: the simulated kernel in this process, or a
// connection to the simulator service. Each operation takes one request record and returns
// one reply record; notices go to the attached sink. Operations may be called from any
// thread at once, and a backend must not call the sink while it holds a lock that one of
// its operations takes (the sink may call back into the backend from the run loop later,
// never synchronously).
class KernelBackend
{
public:
    virtual ~KernelBackend() = default;

    // Where notices go from now on. The facade attaches itself when the backend is installed
    // (SetDefaultBackend). A backend keeps the weak reference and drops notices when it is
    // gone.
    virtual void AttachNoticeSink(std::weak_ptr<NoticeSink> sink) = 0;

    virtual MatchServicesReply MatchServices(const MatchServicesRequest& request) = 0;
    virtual RegisterMatchingReply RegisterMatching(const RegisterMatchingRequest& request) = 0;
    virtual void UnregisterMatching(const UnregisterMatchingRequest& request) = 0;

    virtual ParentReply GetParentEntry(const ParentRequest& request) = 0;
    virtual PropertyReply GetProperty(const PropertyRequest& request) = 0;
    virtual void ReleaseEntry(const ReleaseEntryRequest& request) = 0;

    virtual AllocatePortReply AllocatePort(const AllocatePortRequest& request) = 0;
    virtual void DestroyPort(const DestroyPortRequest& request) = 0;

    virtual OpenServiceReply OpenService(const OpenServiceRequest& request) = 0;
    virtual StatusReply CloseConnection(const CloseConnectionRequest& request) = 0;
    virtual StatusReply SetNotificationPort(const SetNotificationPortRequest& request) = 0;
    virtual StatusReply MapMemory(const MapMemoryRequest& request) = 0;
    virtual CallMethodReply CallMethod(const CallMethodRequest& request) = 0;
};
} // namespace platform
