/*
 * Opens a control channel to a simulator service and exchanges request and reply frames on it.
 * Connect checks the endpoint folder, connects to the Unix socket, refuses a peer running under
 * another user, then sends an OpenControl hello and expects a successful welcome. Send and
 * WaitUntilClosed use the channel that Connect sets up. Send and the handshake share one
 * write-then-read path, Exchange, and each waits at most ten seconds for a reply.
 */
#include "simservice/SimControlClient.h"

#include "ipc/WireProtocol.h"

#include <unistd.h>

namespace sim
{

using ipc::WireChannel;
using ipc::WireProtocol;
using platform::Error;

namespace
{
// Bounds both the connect attempt and every wait for a reply: 10000 ms, so a stalled service shows
// up as a TimedOut error after ten seconds.
constexpr int kReplyTimeoutMs = 10000;
}

platform::Expected<void> SimControlClient::Connect(const ipc::ServiceEndpoint& endpoint)
{
    if (auto checked = endpoint.CheckFolder(); !checked)
        return checked;
    // A listen queue that stayed full times out: the service is there but takes no one.
    platform::Expected<ipc::UnixSocket> socket =
        ipc::UnixSocket::Connect(endpoint.SocketPath(), kReplyTimeoutMs);
    if (!socket)
        return socket.error();
    const std::optional<uid_t> peer = socket->PeerUid();
    // A peer whose user id cannot be read is refused the same way as one owned by another user.
    if (!peer || *peer != ::geteuid())
        return platform::Fail(Error::Kind::Denied, "the service at " + endpoint.SocketPath() +
                                                       " belongs to another user");
    m_channel = WireChannel(std::move(*socket));
    // The hello uses sequence 0, while Send numbers its requests from 1.
    ipc::WireWriter hello = WireProtocol::Begin(WireProtocol::OpOpenControl, 0);
    WireProtocol::Write(hello, WireProtocol::OpOpenControl, WireProtocol::Hello{});
    const platform::Expected<WireChannel::Payload> payload = Exchange(hello.Data());
    if (!payload)
        return platform::Fail(payload.error().kind,
                              "the service at " + endpoint.SocketPath() + " did not answer");
    ipc::WireReader in(*payload);
    WireProtocol::Header header;
    WireProtocol::Welcome welcome;
    // Any header, op or status other than a successful OpOpenControl reply is reported as Denied,
    // even when the frame itself was malformed.
    if (!WireProtocol::ReadHeader(in, header) ||
        header.op != (WireProtocol::OpOpenControl | WireProtocol::kReplyFlag) ||
        !WireProtocol::Read(in, welcome) || welcome.status != platform::kStatusSuccess)
        return platform::Fail(Error::Kind::Denied, "the service at " + endpoint.SocketPath() +
                                                       " refused the connection");
    return {};
}

platform::Expected<SimControlProtocol::Reply>
SimControlClient::Send(const SimControlProtocol::Request& request)
{
    // Post-increment: the first request carries 1 and the next carries 2.
    const std::uint32_t sequence = m_sequence++;
    ipc::WireWriter out = WireProtocol::Begin(request.op, sequence);
    SimControlProtocol::Write(out, request);
    const platform::Expected<WireChannel::Payload> payload = Exchange(out.Data());
    if (!payload)
        return platform::Fail(payload.error().kind, "the service did not answer");
    ipc::WireReader in(*payload);
    WireProtocol::Header header;
    SimControlProtocol::Reply reply;
    // A reply that echoes a different sequence is rejected, so an answer to an earlier request is
    // never taken for this one.
    if (!WireProtocol::ReadHeader(in, header) ||
        header.op != (request.op | WireProtocol::kReplyFlag) || header.sequence != sequence ||
        !SimControlProtocol::Read(in, reply))
        return platform::Fail(Error::Kind::Invalid, "the service sent a malformed answer");
    return reply;
}

bool SimControlClient::WaitUntilClosed(int timeoutMs)
{
    const platform::Expected<WireChannel::Payload> payload = m_channel.Read(timeoutMs);
    // Returns true only when the read fails because the channel closed. A frame that arrives, or a
    // timeout, gives false.
    return !payload && payload.error().kind == Error::Kind::Closed;
}

platform::Expected<WireChannel::Payload>
SimControlClient::Exchange(const WireChannel::Payload& frame)
{
    if (platform::Expected<void> written = m_channel.Write(frame); !written)
        return written.error();
    return m_channel.Read(kReplyTimeoutMs);
}

} // namespace sim
