#pragma once

#include "ipc/ServiceEndpoint.h"
#include "ipc/WireChannel.h"
#include "simservice/SimControlProtocol.h"

#include <memory>
#include <string>

namespace sim
{

// A control channel to a running simulator service: what the command line (and tests) use
// to plug, unplug, script faults and read the DACs' status.
class SimControlClient
{
public:
    // Connects; false with an error text when no service answers at the endpoint.
    bool Connect(const ipc::ServiceEndpoint& endpoint, std::string& error);

    // Sends one request and waits for its answer. False with an error text when the
    // exchange failed (the service went away).
    bool Send(const SimControlProtocol::Request& request, SimControlProtocol::Reply& reply,
              std::string& error);

    // After a failed Connect or Send: whether a service was there but did not answer in
    // time (stopped, or every client slot taken), rather than absent or gone.
    bool WasBusy() const noexcept { return m_busy; }

    // After a stop request: waits (bounded) until the service has closed the channel.
    bool WaitUntilClosed(int timeoutMs);

private:
    // Writes a frame and waits for the answer; records whether the service was busy.
    platform::Expected<ipc::WireChannel::Payload> Exchange(const ipc::WireChannel::Payload& frame);

    ipc::WireChannel m_channel;
    std::uint32_t m_sequence = 1;
    bool m_busy = false;
};

} // namespace sim
