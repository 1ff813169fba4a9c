// What the simulator service decodes from its clients: the first frame of a socket (the
// handshake) and every backend request on a call channel, dispatched on the operation as
// the service does.

#include "FuzzSupport.h"

using ipc::WireProtocol;
using ipc::WireReader;

namespace
{
// Read and Write both take the operation, so a hello is decoded and encoded in the form of
// whichever of the three handshakes it came with; after a successful read the magic must already
// equal kMagic, so Read has to reject any other.
bool DecodeHello(WireReader& in, const WireProtocol::Header& header, const std::uint8_t* data,
                 std::size_t size)
{
    WireProtocol::Hello hello;
    if (!WireProtocol::Read(in, header.op, hello))
        return false;
    fuzz::Require(hello.magic == WireProtocol::kMagic);
    ipc::WireWriter out = WireProtocol::Begin(header.op, header.sequence);
    WireProtocol::Write(out, header.op, hello);
    fuzz::Require(out.Data() == fuzz::Bytes(data, size));
    return true;
}

// The operation is matched as read, with no reply flag removed; any value not listed returns false
// without decoding.
bool DecodeRequest(WireReader& in, const WireProtocol::Header& header, const std::uint8_t* data,
                   std::size_t size)
{
    using namespace platform;
    using namespace ipc;
    switch (header.op)
    {
    case WireProtocol::OpOpenSession:
    case WireProtocol::OpAttachCalls:
    case WireProtocol::OpOpenControl:
        return DecodeHello(in, header, data, size);
    case WireProtocol::OpMatchServices:
        return fuzz::DecodeAndCompare<MatchServicesRequest>(in, header, data, size);
    case WireProtocol::OpRegisterMatching:
        return fuzz::DecodeAndCompare<RegisterMatchingRequest>(in, header, data, size);
    case WireProtocol::OpUnregisterMatching:
        return fuzz::DecodeAndCompare<UnregisterMatchingRequest>(in, header, data, size);
    case WireProtocol::OpGetParentEntry:
        return fuzz::DecodeAndCompare<ParentRequest>(in, header, data, size);
    case WireProtocol::OpGetProperty:
        return fuzz::DecodeAndCompare<PropertyRequest>(in, header, data, size);
    case WireProtocol::OpReleaseEntry:
        return fuzz::DecodeAndCompare<ReleaseEntryRequest>(in, header, data, size);
    case WireProtocol::OpAllocatePort:
        return fuzz::DecodeAndCompare<AllocatePortRequest>(in, header, data, size);
    case WireProtocol::OpDestroyPort:
        return fuzz::DecodeAndCompare<DestroyPortRequest>(in, header, data, size);
    case WireProtocol::OpOpenService:
        return fuzz::DecodeAndCompare<OpenServiceRequest>(in, header, data, size);
    case WireProtocol::OpCloseConnection:
        return fuzz::DecodeAndCompare<CloseConnectionRequest>(in, header, data, size);
    case WireProtocol::OpSetNotificationPort:
        return fuzz::DecodeAndCompare<SetNotificationPortRequest>(in, header, data, size);
    case WireProtocol::OpMapMemory:
        return fuzz::DecodeAndCompare<MapMemoryRequest>(in, header, data, size);
    case WireProtocol::OpCallMethod:
    {
        // Call requests get the same round trip plus the bounds below.
        CallMethodRequest request;
        if (!WireProtocol::Read(in, request))
            return false;
        // The limits the service relies on before it calls the kernel.
        fuzz::Require(request.scalarInput.size() <= WireProtocol::kMaxScalars);
        fuzz::Require(request.structureInput.size() <= WireProtocol::kMaxStructure);
        // The output capacity a client asks for is held to the same scalar limit as its input.
        fuzz::Require(request.scalarOutputCapacity <= WireProtocol::kMaxScalars);
        // A decoded connection number above kMaxServerId aborts, so Read has to reject it.
        fuzz::Require(request.connection <= WireProtocol::kMaxServerId);
        ipc::WireWriter out = WireProtocol::Begin(header.op, header.sequence);
        WireProtocol::Write(out, request);
        // Byte equality with the input means nothing past the request's fields may be accepted.
        fuzz::Require(out.Data() == fuzz::Bytes(data, size));
        return true;
    }
    default:
        return false;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    WireReader in(data, size);
    WireProtocol::Header header;
    // Header reading may fail only on length: any input of 6 bytes or more must give a header
    // whatever the bytes, while 5 bytes or fewer may fail.
    if (!WireProtocol::ReadHeader(in, header))
    {
        fuzz::Require(size < 6);
        return 0;
    }
    // Whether the body decoded is not checked here; only the aborts inside count.
    DecodeRequest(in, header, data, size);
    return 0;
}
