#pragma once

#include "ipc/WireReader.h"
#include "ipc/WireWriter.h"
#include "platform/KernelMessages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ipc
{

// The messages between the simulator service and its clients, as frame payloads (see
// WireChannel). Every payload starts with a 16-bit operation and a 32-bit sequence number;
// a reply carries the request's operation with kReplyFlag and the same sequence number; a
// notice has sequence number 0. The rest is the operation's fields in a fixed order.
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

        // Backend requests on a call channel.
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
    struct Hello
    {
        std::uint32_t magic = kMagic;
        std::uint16_t version = kVersion;
        std::uint64_t session = 0; // AttachCalls only
        std::uint64_t token = 0;   // AttachCalls only
    };
    static void Write(WireWriter& out, std::uint16_t op, const Hello& hello);
    static bool Read(WireReader& in, std::uint16_t op, Hello& hello);

    struct Welcome
    {
        platform::Status status = platform::kStatusSuccess;
        std::uint64_t session = 0;
        std::uint64_t token = 0;
    };
    static void Write(WireWriter& out, const Welcome& welcome);
    static bool Read(WireReader& in, Welcome& welcome);

    // ---- backend requests and replies ----------------------------------------------------
    static void Write(WireWriter& out, const platform::MatchServicesRequest& message);
    static bool Read(WireReader& in, platform::MatchServicesRequest& message);
    static void Write(WireWriter& out, const platform::MatchServicesReply& message);
    static bool Read(WireReader& in, platform::MatchServicesReply& message);

    static void Write(WireWriter& out, const platform::RegisterMatchingRequest& message);
    static bool Read(WireReader& in, platform::RegisterMatchingRequest& message);
    static void Write(WireWriter& out, const platform::RegisterMatchingReply& message);
    static bool Read(WireReader& in, platform::RegisterMatchingReply& message);

    static void Write(WireWriter& out, const platform::UnregisterMatchingRequest& message);
    static bool Read(WireReader& in, platform::UnregisterMatchingRequest& message);

    static void Write(WireWriter& out, const platform::ParentRequest& message);
    static bool Read(WireReader& in, platform::ParentRequest& message);
    static void Write(WireWriter& out, const platform::ParentReply& message);
    static bool Read(WireReader& in, platform::ParentReply& message);

    static void Write(WireWriter& out, const platform::PropertyRequest& message);
    static bool Read(WireReader& in, platform::PropertyRequest& message);
    static void Write(WireWriter& out, const platform::PropertyReply& message);
    static bool Read(WireReader& in, platform::PropertyReply& message);

    static void Write(WireWriter& out, const platform::ReleaseEntryRequest& message);
    static bool Read(WireReader& in, platform::ReleaseEntryRequest& message);

    static void Write(WireWriter& out, const platform::AllocatePortRequest& message);
    static bool Read(WireReader& in, platform::AllocatePortRequest& message);
    static void Write(WireWriter& out, const platform::AllocatePortReply& message);
    static bool Read(WireReader& in, platform::AllocatePortReply& message);

    static void Write(WireWriter& out, const platform::DestroyPortRequest& message);
    static bool Read(WireReader& in, platform::DestroyPortRequest& message);

    static void Write(WireWriter& out, const platform::OpenServiceRequest& message);
    static bool Read(WireReader& in, platform::OpenServiceRequest& message);
    static void Write(WireWriter& out, const platform::OpenServiceReply& message);
    static bool Read(WireReader& in, platform::OpenServiceReply& message);

    static void Write(WireWriter& out, const platform::CloseConnectionRequest& message);
    static bool Read(WireReader& in, platform::CloseConnectionRequest& message);

    static void Write(WireWriter& out, const platform::SetNotificationPortRequest& message);
    static bool Read(WireReader& in, platform::SetNotificationPortRequest& message);

    static void Write(WireWriter& out, const platform::MapMemoryRequest& message);
    static bool Read(WireReader& in, platform::MapMemoryRequest& message);

    static void Write(WireWriter& out, const platform::CallMethodRequest& message);
    static bool Read(WireReader& in, platform::CallMethodRequest& message);
    static void Write(WireWriter& out, const platform::CallMethodReply& message);
    static bool Read(WireReader& in, platform::CallMethodReply& message);

    static void Write(WireWriter& out, const platform::StatusReply& message);
    static bool Read(WireReader& in, platform::StatusReply& message);

    // ---- notices -------------------------------------------------------------------------
    static void Write(WireWriter& out, const platform::ServiceNotice& message);
    static bool Read(WireReader& in, platform::ServiceNotice& message);
    static void Write(WireWriter& out, const platform::QueueNotice& message);
    static bool Read(WireReader& in, platform::QueueNotice& message);

    // ---- pieces --------------------------------------------------------------------------
    static void WriteIds(WireWriter& out, const std::vector<platform::BackendId>& ids);
    static bool ReadIds(WireReader& in, std::vector<platform::BackendId>& ids);
    static void WriteStatus(WireWriter& out, platform::Status status);
    static platform::Status ReadStatus(WireReader& in);
};

} // namespace ipc
