#include "simservice/SimControlClient.h"

#include "ipc/WireProtocol.h"

#include <cerrno>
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
    ipc::UnixSocket socket =
        ipc::UnixSocket::Connect(endpoint.SocketPath(), error, kReplyTimeoutMs);
    if (!socket.IsValid())
    {
        // A listen queue that stayed full: the service is there but takes no one.
        m_busy = errno == EAGAIN;
        return false;
    }
    const std::optional<uid_t> peer = socket.PeerUid();
    if (!peer || *peer != ::geteuid())
    {
        error = "the service at " + endpoint.SocketPath() + " belongs to another user";
        return false;
    }
    m_channel = WireChannel(std::move(socket));
    ipc::WireWriter hello = WireProtocol::Begin(WireProtocol::OpOpenControl, 0);
    WireProtocol::Write(hello, WireProtocol::OpOpenControl, WireProtocol::Hello{});
    std::vector<std::uint8_t> payload;
    WireChannel::Result result = m_channel.Write(hello.Data());
    if (result == WireChannel::Result::Ok)
        result = m_channel.Read(payload, kReplyTimeoutMs);
    if (result != WireChannel::Result::Ok)
    {
        m_busy = result == WireChannel::Result::Timeout;
        error = "the service at " + endpoint.SocketPath() + " did not answer";
        return false;
    }
    ipc::WireReader in(payload);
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
    std::vector<std::uint8_t> payload;
    m_busy = false;
    WireChannel::Result result = m_channel.Write(out.Data());
    if (result == WireChannel::Result::Ok)
        result = m_channel.Read(payload, kReplyTimeoutMs);
    if (result != WireChannel::Result::Ok)
    {
        m_busy = result == WireChannel::Result::Timeout;
        error = "the service did not answer";
        return false;
    }
    ipc::WireReader in(payload);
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
    std::vector<std::uint8_t> payload;
    return m_channel.Read(payload, timeoutMs) == WireChannel::Result::Closed;
}

} // namespace sim
