#pragma once

#include "ipc/ServiceEndpoint.h"
#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"

#include <cstdint>
#include <optional>

namespace ipc
{
// Opens the sockets of a session with the simulator service at an endpoint: the session's
// own socket, whose welcome names the session and its secret token, and call channels
// attached to that session. Each is a connect and one handshake, both bounded in time.
class ServiceConnector
{
public:
    struct Session
    {
        WireChannel channel; // the session's own socket, for its notices
        WireProtocol::Welcome welcome;
    };

    explicit ServiceConnector(ServiceEndpoint endpoint);

    // A new session at the user's own service; none when none answers.
    std::optional<Session> OpenSession() const;
    // A call channel of the session, whose replies are awaited at most callTimeoutMs (0 or
    // less: without a bound); none when the service does not take it.
    std::optional<WireChannel> AttachCalls(std::uint64_t session, std::uint64_t token,
                                           int callTimeoutMs) const;

private:
    std::optional<UnixSocket> Connect() const;
    // Sends the hello of op and reads a successful welcome.
    static std::optional<WireProtocol::Welcome> Handshake(WireChannel& channel, std::uint16_t op,
                                                          const WireProtocol::Hello& hello);

    const ServiceEndpoint m_endpoint;
};
} // namespace ipc
