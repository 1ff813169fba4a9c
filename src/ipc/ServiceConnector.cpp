/*
 * Opens the two kinds of socket a session with the service needs. OpenSession connects, checks
 * that the peer runs as the same effective user, and handshakes to get a welcome naming the
 * session and its token. AttachCalls connects again and presents that session and token to get a
 * call channel. Both go through Connect, which refuses an endpoint whose folder is not private
 * before connecting, and through Handshake, which sends one hello and reads one reply.
 */
#include "ipc/ServiceConnector.h"

#include <unistd.h>

namespace ipc
{
namespace
{
// Also bounds a connect to a service whose listen queue is full.
constexpr int kHandshakeTimeoutMs = 2000;
} // namespace

ServiceConnector::ServiceConnector(ServiceEndpoint endpoint) : m_endpoint(std::move(endpoint))
{
}

std::optional<ServiceConnector::Session> ServiceConnector::OpenSession() const
{
    std::optional<UnixSocket> socket = Connect();
    if (!socket)
        return std::nullopt;
    const std::optional<uid_t> peer = socket->PeerUid();
    if (!peer || *peer != ::geteuid())
        return std::nullopt; // not the user's own service
    Session session{WireChannel(std::move(*socket)), {}};
    std::optional<WireProtocol::Welcome> welcome =
        Handshake(session.channel, WireProtocol::OpOpenSession, WireProtocol::Hello{});
    if (!welcome)
        return std::nullopt;
    session.welcome = *welcome;
    return session;
}

std::optional<WireChannel> ServiceConnector::AttachCalls(std::uint64_t session, std::uint64_t token,
                                                         int callTimeoutMs) const
{
    std::optional<UnixSocket> socket = Connect();
    if (!socket)
        return std::nullopt;
    // Calls wait in a plain blocking read, bounded by the socket (no poll per call).
    if (callTimeoutMs > 0)
        socket->SetReceiveTimeout(callTimeoutMs);
    WireChannel channel(std::move(*socket));
    WireProtocol::Hello hello;
    hello.session = session;
    hello.token = token;
    if (!Handshake(channel, WireProtocol::OpAttachCalls, hello))
        return std::nullopt;
    return channel;
}

std::optional<UnixSocket> ServiceConnector::Connect() const
{
    if (!m_endpoint.CheckFolder())
        return std::nullopt;
    // Both the connect and the later handshake read are bounded by the same 2000 ms, so a service
    // that accepts but never answers cannot hang a session's start.
    platform::Expected<UnixSocket> socket =
        UnixSocket::Connect(m_endpoint.SocketPath(), kHandshakeTimeoutMs);
    if (!socket)
        return std::nullopt;
    return std::move(*socket);
}

std::optional<WireProtocol::Welcome> ServiceConnector::Handshake(WireChannel& channel,
                                                                 std::uint16_t op,
                                                                 const WireProtocol::Hello& hello)
{
    WireWriter request = WireProtocol::Begin(op, 0);
    WireProtocol::Write(request, op, hello);
    if (!channel.Write(request.Data()))
        return std::nullopt;
    const platform::Expected<WireChannel::Payload> payload = channel.Read(kHandshakeTimeoutMs);
    if (!payload)
        return std::nullopt;
    WireReader reader(*payload);
    WireProtocol::Header header;
    WireProtocol::Welcome welcome;
    // The handshake counts as refused unless the reply carries the same op with kReplyFlag set and
    // a success status; for example, OpAttachCalls must be answered as OpAttachCalls | kReplyFlag.
    if (!WireProtocol::ReadHeader(reader, header) || header.op != (op | WireProtocol::kReplyFlag) ||
        !WireProtocol::Read(reader, welcome) || welcome.status != platform::kStatusSuccess)
        return std::nullopt;
    return welcome;
}
} // namespace ipc
