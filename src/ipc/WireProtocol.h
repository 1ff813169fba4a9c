#pragma once

#include "ipc/WireFields.h"
#include "ipc/WireReader.h"
#include "ipc/WireWriter.h"
#include "platform/KernelMessages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ipc
{

// How one message travels: its fields in their order on the wire (Fields, for the writer
// and the reader alike, see WireFields.h); a request also names its operation (kOp) and the
// message that answers it (Reply), a notice its operation. Only the messages described below
// have one, so encoding anything else, or answering a request with the wrong reply, does not
// compile.
template <typename Message> struct WireMessage;

// The messages between the simulator service and its clients, as frame payloads (see
// WireChannel). Every payload starts with a 16-bit operation and a 32-bit sequence number;
// a reply carries the request's operation with kReplyFlag and the same sequence number; a
// notice has sequence number 0. The rest is the message's fields (WireMessage).
//
// The first frame on a new socket says what the socket is for: a session (its owner's
// notice channel, and what the other sockets attach to), a call channel attached to a
// session, or a control channel of the command line.
//
// Decoding is strict: a field past the end, a length above its limit, an unknown enum value
// or bytes left over fail the whole message.
class WireProtocol
{
public:
    static constexpr std::uint32_t kMagic = 0x53445856; // "VXDS"
    static constexpr std::uint16_t kVersion = 1;
    static constexpr std::uint16_t kReplyFlag = 0x8000;

    // Limits of single fields.
    static constexpr std::size_t kMaxText = 4096;
    static constexpr std::size_t kMaxStructure = 256 * 1024;
    static constexpr std::size_t kMaxScalars = 16;
    static constexpr std::size_t kMaxIds = 4096;
    static constexpr std::size_t kMaxQueueEntries = 4096;
    static constexpr std::size_t kMaxQueueEntry = 64 * 1024;
    // Ids a backend hands out stay below this (the client keeps the bits above for itself).
    static constexpr platform::BackendId kMaxServerId = (platform::BackendId{1} << 40) - 1;

    enum Op : std::uint16_t
    {
        // First frame of a socket.
        OpOpenSession = 1, // magic, version -> status, session id, token
        OpAttachCalls = 2, // magic, version, session id, token -> status
        OpOpenControl = 3, // magic, version -> status

        // Backend requests on a call channel (the messages are described below).
        OpMatchServices = 16,
        OpRegisterMatching = 17,
        OpUnregisterMatching = 18,
        OpGetParentEntry = 19,
        OpGetProperty = 20,
        OpReleaseEntry = 21,
        OpAllocatePort = 22,
        OpDestroyPort = 23,
        OpOpenService = 24,
        OpCloseConnection = 25,
        OpSetNotificationPort = 26,
        OpMapMemory = 27,
        OpCallMethod = 28,

        // Notices on a session channel.
        OpServiceNotice = 48,
        OpQueueNotice = 49,

        // Control requests start here (see the simulator's control protocol).
        OpFirstControl = 64,
        OpLastControl = 127
    };

    struct Header
    {
        std::uint16_t op = 0;
        std::uint32_t sequence = 0;
    };

    // Starts a payload with its header.
    static WireWriter Begin(std::uint16_t op, std::uint32_t sequence);
    // Reads the header; false when the payload is too short for one.
    static bool ReadHeader(WireReader& reader, Header& header);

    // ---- handshake -----------------------------------------------------------------------
    // The first frame of every socket; its fields depend on the operation.
    struct Hello
    {
        std::uint32_t magic = kMagic;
        std::uint16_t version = kVersion;
        std::uint64_t session = 0; // AttachCalls only
        std::uint64_t token = 0;   // AttachCalls only
    };
    static void Write(WireWriter& out, std::uint16_t op, const Hello& hello);
    static bool Read(WireReader& in, std::uint16_t op, Hello& hello);

    // The answer to every hello.
    struct Welcome
    {
        platform::Status status = platform::kStatusSuccess;
        std::uint64_t session = 0;
        std::uint64_t token = 0;
    };

    // ---- messages ------------------------------------------------------------------------
    // The fields of a described message, without a header.
    template <typename Message> static void Write(WireWriter& out, const Message& message)
    {
        WireFieldWriter fields(out);
        WireMessage<Message>::Fields(fields, message);
    }
    template <typename Message> static bool Read(WireReader& in, Message& message)
    {
        WireFieldReader fields(in);
        WireMessage<Message>::Fields(fields, message);
        return in.AtEnd();
    }

    // A whole request or notice, its operation taken from its description.
    template <typename Message>
    static std::vector<std::uint8_t> Encode(std::uint32_t sequence, const Message& message)
    {
        WireWriter out = Begin(WireMessage<Message>::kOp, sequence);
        Write(out, message);
        return out.Take();
    }
    // The whole reply to a request of the given sequence number.
    template <typename Request>
    static std::vector<std::uint8_t> EncodeReply(std::uint32_t sequence,
                                                 const typename WireMessage<Request>::Reply& reply)
    {
        WireWriter out =
            Begin(static_cast<std::uint16_t>(WireMessage<Request>::kOp | kReplyFlag), sequence);
        Write(out, reply);
        return out.Take();
    }
    // The reply to the request of this sequence number; none when the payload is any other.
    template <typename Request>
    static std::optional<typename WireMessage<Request>::Reply>
    DecodeReply(const std::vector<std::uint8_t>& payload, std::uint32_t sequence)
    {
        WireReader in(payload);
        Header header;
        typename WireMessage<Request>::Reply reply;
        if (!ReadHeader(in, header) || header.op != (WireMessage<Request>::kOp | kReplyFlag) ||
            header.sequence != sequence || !Read(in, reply))
            return std::nullopt;
        return reply;
    }
};

// What answers a request.
template <typename Request> using WireReplyTo = typename WireMessage<Request>::Reply;

// ---- the messages ------------------------------------------------------------------------

// What the description of a request or a notice starts with.
template <WireProtocol::Op op, typename ReplyMessage = void> struct WireOperation
{
    static constexpr WireProtocol::Op kOp = op;
    using Reply = ReplyMessage;
};

template <> struct WireMessage<WireProtocol::Welcome>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Status(m.status);
        f.Number(m.session);
        f.Number(m.token);
    }
};

template <> struct WireMessage<platform::StatusReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m) { f.Status(m.status); }
};

template <>
struct WireMessage<platform::MatchServicesRequest>
    : WireOperation<WireProtocol::OpMatchServices, platform::MatchServicesReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m) { f.Text(m.className); }
};
template <> struct WireMessage<platform::MatchServicesReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Status(m.status);
        f.Ids(m.services);
    }
};

template <>
struct WireMessage<platform::RegisterMatchingRequest>
    : WireOperation<WireProtocol::OpRegisterMatching, platform::RegisterMatchingReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Text(m.className);
        f.Enum(m.notice, platform::MatchingNotice::Terminate);
    }
};
template <> struct WireMessage<platform::RegisterMatchingReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Status(m.status);
        f.Id(m.registration);
        f.Ids(m.initial);
    }
};

template <>
struct WireMessage<platform::UnregisterMatchingRequest>
    : WireOperation<WireProtocol::OpUnregisterMatching, platform::StatusReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m) { f.Id(m.registration); }
};

template <>
struct WireMessage<platform::ParentRequest>
    : WireOperation<WireProtocol::OpGetParentEntry, platform::ParentReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Id(m.entry);
        f.Text(m.plane);
    }
};
template <> struct WireMessage<platform::ParentReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Status(m.status);
        f.Id(m.parent);
    }
};

template <>
struct WireMessage<platform::PropertyRequest>
    : WireOperation<WireProtocol::OpGetProperty, platform::PropertyReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Id(m.entry);
        f.Text(m.key);
    }
};
template <> struct WireMessage<platform::PropertyReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m) { f.Property(m.value); }
};

template <>
struct WireMessage<platform::ReleaseEntryRequest>
    : WireOperation<WireProtocol::OpReleaseEntry, platform::StatusReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m) { f.Id(m.entry); }
};

template <>
struct WireMessage<platform::AllocatePortRequest>
    : WireOperation<WireProtocol::OpAllocatePort, platform::AllocatePortReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Enum(m.kind, platform::PortKind::DataQueue);
    }
};
template <> struct WireMessage<platform::AllocatePortReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Status(m.status);
        f.Id(m.port);
    }
};

template <>
struct WireMessage<platform::DestroyPortRequest>
    : WireOperation<WireProtocol::OpDestroyPort, platform::StatusReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m) { f.Id(m.port); }
};

template <>
struct WireMessage<platform::OpenServiceRequest>
    : WireOperation<WireProtocol::OpOpenService, platform::OpenServiceReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Id(m.service);
        f.Number(m.type);
    }
};
template <> struct WireMessage<platform::OpenServiceReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Status(m.status);
        f.Id(m.connection);
    }
};

template <>
struct WireMessage<platform::CloseConnectionRequest>
    : WireOperation<WireProtocol::OpCloseConnection, platform::StatusReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m) { f.Id(m.connection); }
};

template <>
struct WireMessage<platform::SetNotificationPortRequest>
    : WireOperation<WireProtocol::OpSetNotificationPort, platform::StatusReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Id(m.connection);
        f.Number(m.type);
        f.Id(m.port);
        f.Number(m.reference);
    }
};

template <>
struct WireMessage<platform::MapMemoryRequest>
    : WireOperation<WireProtocol::OpMapMemory, platform::StatusReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Id(m.connection);
        f.Number(m.type);
        f.Flag(m.map);
    }
};

template <>
struct WireMessage<platform::CallMethodRequest>
    : WireOperation<WireProtocol::OpCallMethod, platform::CallMethodReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Id(m.connection);
        f.Number(m.selector);
        f.Scalars(m.scalarInput);
        f.Bytes(m.structureInput, WireProtocol::kMaxStructure);
        f.Number(m.scalarOutputCapacity, WireProtocol::kMaxScalars);
        f.Number(m.structureOutputCapacity);
    }
};
template <> struct WireMessage<platform::CallMethodReply>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Status(m.status);
        f.Scalars(m.scalarOutput);
        f.Bytes(m.structureOutput, WireProtocol::kMaxStructure);
    }
};

template <>
struct WireMessage<platform::ServiceNotice> : WireOperation<WireProtocol::OpServiceNotice>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Id(m.registration);
        f.Ids(m.services);
    }
};

template <> struct WireMessage<platform::QueueNotice> : WireOperation<WireProtocol::OpQueueNotice>
{
    template <typename F, typename M> static void Fields(F& f, M& m)
    {
        f.Id(m.connection);
        f.Flag(m.signal);
        f.Blocks(m.entries, WireProtocol::kMaxQueueEntries, WireProtocol::kMaxQueueEntry);
    }
};

// ---- the calls ---------------------------------------------------------------------------

template <typename... Messages> struct WireMessageList
{
};
template <typename Message> struct WireMessageType
{
    using Type = Message;
};

// Every request a call channel carries: what the service dispatches on.
using WireCalls = WireMessageList<
    platform::MatchServicesRequest, platform::RegisterMatchingRequest,
    platform::UnregisterMatchingRequest, platform::ParentRequest, platform::PropertyRequest,
    platform::ReleaseEntryRequest, platform::AllocatePortRequest, platform::DestroyPortRequest,
    platform::OpenServiceRequest, platform::CloseConnectionRequest,
    platform::SetNotificationPortRequest, platform::MapMemoryRequest, platform::CallMethodRequest>;

template <typename... Requests> constexpr bool WireOpsDistinct(WireMessageList<Requests...>)
{
    const std::uint16_t ops[] = {WireMessage<Requests>::kOp...};
    for (std::size_t i = 0; i < sizeof...(Requests); ++i)
        for (std::size_t j = i + 1; j < sizeof...(Requests); ++j)
            if (ops[i] == ops[j])
                return false;
    return true;
}
static_assert(WireOpsDistinct(WireCalls{}), "two calls share an operation");

template <typename Handler, typename... Requests>
bool VisitWireCall(WireMessageList<Requests...>, std::uint16_t op, Handler& handler)
{
    bool result = false;
    static_cast<void>(((op == WireMessage<Requests>::kOp &&
                        (result = handler(WireMessageType<Requests>{}), true)) ||
                       ...));
    return result;
}

// Calls handler(WireMessageType<Request>{}) for the call of the operation and returns what
// it returns; false for an operation that is no call.
template <typename Handler> bool VisitWireCall(std::uint16_t op, Handler&& handler)
{
    return VisitWireCall(WireCalls{}, op, handler);
}

} // namespace ipc
