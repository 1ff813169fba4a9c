#pragma once

#include "ipc/ServiceEndpoint.h"
#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"

#include <cstdint>

namespace ipc
{
// Opens the sockets of a session with the simulator service at an endpoint: the session's
// own socket, whose welcome names the session and its secret token, and call channels
// attached to that session. Each is a connect and one handshake, both bounded in time.
class ServiceConnector
{
public:
    explicit ServiceConnector(ServiceEndpoint endpoint);

    // A new session at the user's own service. False when none answers.
    bool OpenSession(WireChannel& channel, WireProtocol::Welcome& welcome) const;
    // A call channel of the session, whose replies are awaited at most callTimeoutMs (0 or
    // less: without a bound). False when the service does not take it.
    bool AttachCalls(std::uint64_t session, std::uint64_t token, int callTimeoutMs,
                     WireChannel& channel) const;

private:
    UnixSocket Connect() const;
    // Sends the hello of op and reads a successful welcome.
    static bool Handshake(WireChannel& channel, std::uint16_t op, const WireProtocol::Hello& hello,
                          WireProtocol::Welcome& welcome);

    const ServiceEndpoint m_endpoint;
};
} // namespace ipc
