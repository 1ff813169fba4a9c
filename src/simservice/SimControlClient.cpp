#include "simservice/SimControlClient.h"

#include "ipc/WireProtocol.h"

#include <unistd.h>

namespace sim
{

using ipc::WireChannel;
using ipc::WireProtocol;

namespace
{
constexpr int kReplyTimeoutMs = 10000;
}

bool SimControlClient::Connect(const ipc::ServiceEndpoint& endpoint, std::string& error)
{
    m_busy = false;
    if (!endpoint.CheckFolder(error))
        return false;
    platform::Expected<ipc::UnixSocket> socket =
        ipc::UnixSocket::Connect(endpoint.SocketPath(), kReplyTimeoutMs);
    if (!socket)
    {
        error = socket.error().text;
        // A listen queue that stayed full: the service is there but takes no one.
        m_busy = socket.error().kind == platform::Error::Kind::TimedOut;
        return false;
    }
    const std::optional<uid_t> peer = socket->PeerUid();
    if (!peer || *peer != ::geteuid())
    {
        error = "the service at " + endpoint.SocketPath() + " belongs to another user";
        return false;
    }
    m_channel = WireChannel(std::move(*socket));
    ipc::WireWriter hello = WireProtocol::Begin(WireProtocol::OpOpenControl, 0);
    WireProtocol::Write(hello, WireProtocol::OpOpenControl, WireProtocol::Hello{});
    const platform::Expected<WireChannel::Payload> payload = Exchange(hello.Data());
    if (!payload)
    {
        error = "the service at " + endpoint.SocketPath() + " did not answer";
        return false;
    }
    ipc::WireReader in(*payload);
    WireProtocol::Header header;
    WireProtocol::Welcome welcome;
    if (!WireProtocol::ReadHeader(in, header) ||
        header.op != (WireProtocol::OpOpenControl | WireProtocol::kReplyFlag) ||
        !WireProtocol::Read(in, welcome) || welcome.status != platform::kStatusSuccess)
    {
        error = "the service at " + endpoint.SocketPath() + " refused the connection";
        return false;
    }
    return true;
}

bool SimControlClient::Send(const SimControlProtocol::Request& request,
                            SimControlProtocol::Reply& reply, std::string& error)
{
    const std::uint32_t sequence = m_sequence++;
    ipc::WireWriter out = WireProtocol::Begin(request.op, sequence);
    SimControlProtocol::Write(out, request);
    m_busy = false;
    const platform::Expected<WireChannel::Payload> payload = Exchange(out.Data());
    if (!payload)
    {
        error = "the service did not answer";
        return false;
    }
    ipc::WireReader in(*payload);
    WireProtocol::Header header;
    if (!WireProtocol::ReadHeader(in, header) ||
        header.op != (request.op | WireProtocol::kReplyFlag) || header.sequence != sequence ||
        !SimControlProtocol::Read(in, reply))
    {
        error = "the service sent a malformed answer";
        return false;
    }
    return true;
}

bool SimControlClient::WaitUntilClosed(int timeoutMs)
{
    const platform::Expected<WireChannel::Payload> payload = m_channel.Read(timeoutMs);
    return !payload && payload.error().kind == platform::Error::Kind::Closed;
}

platform::Expected<WireChannel::Payload>
SimControlClient::Exchange(const WireChannel::Payload& frame)
{
    platform::Expected<void> written = m_channel.Write(frame);
    platform::Expected<WireChannel::Payload> payload =
        written ? m_channel.Read(kReplyTimeoutMs)
                : platform::Expected<WireChannel::Payload>(written.error());
    m_busy = !payload && payload.error().kind == platform::Error::Kind::TimedOut;
    return payload;
}

} // namespace sim
