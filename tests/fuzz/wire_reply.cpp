// What the application's service backend decodes from the service: the welcome that answers
// each handshake, the reply to each request (the operation with the reply flag) and the
// notices on the session channel.

#include "FuzzSupport.h"

using ipc::WireProtocol;
using ipc::WireReader;

namespace
{
// Returns false when the operation is neither a notice nor a flagged reply the backend knows, or
// when its body fails to read; otherwise it aborts unless the decoded value keeps its limits and
// writing it again under the same operation and sequence rebuilds the whole input.
bool DecodeReply(WireReader& in, const WireProtocol::Header& header, const std::uint8_t* data,
                 std::size_t size)
{
    using namespace platform;
    using namespace ipc;
    if (header.op == WireProtocol::OpServiceNotice)
        return fuzz::DecodeAndCompare<ServiceNotice>(in, header, data, size);
    // Besides the round trip, a queue notice must hold at most kMaxQueueEntries entries, each at
    // most kMaxQueueEntry long.
    if (header.op == WireProtocol::OpQueueNotice)
    {
        QueueNotice notice;
        if (!WireProtocol::Read(in, notice))
            return false;
        fuzz::Require(notice.entries.size() <= WireProtocol::kMaxQueueEntries);
        for (const auto& entry : notice.entries)
            fuzz::Require(entry.size() <= WireProtocol::kMaxQueueEntry);
        ipc::WireWriter out = WireProtocol::Begin(header.op, header.sequence);
        WireProtocol::Write(out, notice);
        // The comparison covers header and body, so a reader that accepted trailing bytes or a
        // second encoding of the same value aborts here.
        fuzz::Require(out.Data() == fuzz::Bytes(data, size));
        return true;
    }
    // Notices are matched before this test; any other operation without the reply flag is not a
    // reply and is left undecoded.
    if ((header.op & WireProtocol::kReplyFlag) == 0)
        return false;
    // Masking the flag maps a reply back to its request's operation: OpMatchServices | kReplyFlag
    // lands in the OpMatchServices case.
    switch (header.op & ~WireProtocol::kReplyFlag)
    {
    // All three handshake operations are answered with the same Welcome.
    case WireProtocol::OpOpenSession:
    case WireProtocol::OpAttachCalls:
    case WireProtocol::OpOpenControl:
    {
        WireProtocol::Welcome welcome;
        if (!WireProtocol::Read(in, welcome))
            return false;
        ipc::WireWriter out = WireProtocol::Begin(header.op, header.sequence);
        WireProtocol::Write(out, welcome);
        fuzz::Require(out.Data() == fuzz::Bytes(data, size));
        return true;
    }
    case WireProtocol::OpMatchServices:
        return fuzz::DecodeAndCompare<MatchServicesReply>(in, header, data, size);
    case WireProtocol::OpRegisterMatching:
        return fuzz::DecodeAndCompare<RegisterMatchingReply>(in, header, data, size);
    case WireProtocol::OpGetParentEntry:
        return fuzz::DecodeAndCompare<ParentReply>(in, header, data, size);
    case WireProtocol::OpGetProperty:
        return fuzz::DecodeAndCompare<PropertyReply>(in, header, data, size);
    case WireProtocol::OpAllocatePort:
        return fuzz::DecodeAndCompare<AllocatePortReply>(in, header, data, size);
    case WireProtocol::OpOpenService:
        return fuzz::DecodeAndCompare<OpenServiceReply>(in, header, data, size);
    case WireProtocol::OpCallMethod:
    {
        CallMethodReply reply;
        if (!WireProtocol::Read(in, reply))
            return false;
        fuzz::Require(reply.scalarOutput.size() <= WireProtocol::kMaxScalars);
        fuzz::Require(reply.structureOutput.size() <= WireProtocol::kMaxStructure);
        ipc::WireWriter out = WireProtocol::Begin(header.op, header.sequence);
        WireProtocol::Write(out, reply);
        fuzz::Require(out.Data() == fuzz::Bytes(data, size));
        return true;
    }
    // These replies carry only a status, so they share StatusReply.
    case WireProtocol::OpUnregisterMatching:
    case WireProtocol::OpReleaseEntry:
    case WireProtocol::OpDestroyPort:
    case WireProtocol::OpCloseConnection:
    case WireProtocol::OpSetNotificationPort:
    case WireProtocol::OpMapMemory:
        return fuzz::DecodeAndCompare<StatusReply>(in, header, data, size);
    default:
        return false;
    }
}
} // namespace

// A header that fails to read ends the run, and a false result from DecodeReply is dropped, since
// an input that is no reply is not a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    WireReader in(data, size);
    WireProtocol::Header header;
    if (WireProtocol::ReadHeader(in, header))
        DecodeReply(in, header, data, size);
    return 0;
}
