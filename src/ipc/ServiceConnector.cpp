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

bool ServiceConnector::OpenSession(WireChannel& channel, WireProtocol::Welcome& welcome) const
{
    UnixSocket socket = Connect();
    if (!socket.IsValid())
        return false;
    const std::optional<uid_t> peer = socket.PeerUid();
    if (!peer || *peer != ::geteuid())
        return false; // not the user's own service
    channel = WireChannel(std::move(socket));
    return Handshake(channel, WireProtocol::OpOpenSession, WireProtocol::Hello{}, welcome);
}

bool ServiceConnector::AttachCalls(std::uint64_t session, std::uint64_t token, int callTimeoutMs,
                                   WireChannel& channel) const
{
    UnixSocket socket = Connect();
    if (!socket.IsValid())
        return false;
    // Calls wait in a plain blocking read, bounded by the socket (no poll per call).
    if (callTimeoutMs > 0)
        socket.SetReceiveTimeout(callTimeoutMs);
    channel = WireChannel(std::move(socket));
    WireProtocol::Hello hello;
    hello.session = session;
    hello.token = token;
    WireProtocol::Welcome welcome;
    return Handshake(channel, WireProtocol::OpAttachCalls, hello, welcome);
}

UnixSocket ServiceConnector::Connect() const
{
    std::string error;
    if (!m_endpoint.CheckFolder(error))
        return UnixSocket();
    return UnixSocket::Connect(m_endpoint.SocketPath(), error, kHandshakeTimeoutMs);
}

bool ServiceConnector::Handshake(WireChannel& channel, std::uint16_t op,
                                 const WireProtocol::Hello& hello, WireProtocol::Welcome& welcome)
{
    WireWriter request = WireProtocol::Begin(op, 0);
    WireProtocol::Write(request, op, hello);
    std::vector<std::uint8_t> payload;
    if (channel.Write(request.Data()) != WireChannel::Result::Ok ||
        channel.Read(payload, kHandshakeTimeoutMs) != WireChannel::Result::Ok)
        return false;
    WireReader reader(payload);
    WireProtocol::Header header;
    return WireProtocol::ReadHeader(reader, header) &&
           header.op == (op | WireProtocol::kReplyFlag) && WireProtocol::Read(reader, welcome) &&
           welcome.status == platform::kStatusSuccess;
}
} // namespace ipc
