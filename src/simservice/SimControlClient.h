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
    // Connects; an error when no service answers at the endpoint. A TimedOut error, here and
    // from Send: a service is there but did not answer in time (stopped, or every client
    // slot taken), rather than absent or gone.
    platform::Expected<void> Connect(const ipc::ServiceEndpoint& endpoint);

    // Sends one request and waits for its answer; an error when the exchange failed (the
    // service went away, or answered something else).
    platform::Expected<SimControlProtocol::Reply> Send(const SimControlProtocol::Request& request);

    // After a stop request: waits (bounded) until the service has closed the channel.
    bool WaitUntilClosed(int timeoutMs);

private:
    // Writes a frame and waits for the answer.
    platform::Expected<ipc::WireChannel::Payload> Exchange(const ipc::WireChannel::Payload& frame);

    ipc::WireChannel m_channel;
    std::uint32_t m_sequence = 1;
};

} // namespace sim
