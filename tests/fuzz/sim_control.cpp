// The simulator's control protocol: the requests its service decodes from the command line
// and the replies the command line decodes from the service. The first byte of an input
// picks the direction; the rest is one payload.

#include "FuzzSupport.h"
#include "simservice/SimControlProtocol.h"

#include <cstring>

using ipc::WireProtocol;
using ipc::WireReader;
using sim::SimControlProtocol;

namespace
{
void DecodeRequest(const std::uint8_t* data, std::size_t size)
{
    WireReader in(data, size);
    WireProtocol::Header header;
    SimControlProtocol::Request request;
    if (!WireProtocol::ReadHeader(in, header) || !SimControlProtocol::Read(in, header.op, request))
        return;
    fuzz::Require(request.op >= SimControlProtocol::OpStop &&
                  request.op <= SimControlProtocol::OpLast);
    fuzz::Require(request.serial.size() <= WireProtocol::kMaxText);
    fuzz::Require(request.text.size() <= WireProtocol::kMaxText);
    ipc::WireWriter out = WireProtocol::Begin(header.op, header.sequence);
    SimControlProtocol::Write(out, request);
    fuzz::Require(out.Data() == fuzz::Bytes(data, size));
}

void DecodeReply(const std::uint8_t* data, std::size_t size)
{
    WireReader in(data, size);
    WireProtocol::Header header;
    SimControlProtocol::Reply reply;
    if (!WireProtocol::ReadHeader(in, header) || !SimControlProtocol::Read(in, reply))
        return;
    for (const auto& dac : reply.dacs)
    {
        // Names the command line prints must be ones it knows.
        fuzz::Require(std::strcmp(sim::ToString(dac.status.phase), "?") != 0);
        fuzz::Require(std::strcmp(sim::ToString(dac.status.lastOutcome), "?") != 0);
    }
    ipc::WireWriter out = WireProtocol::Begin(header.op, header.sequence);
    SimControlProtocol::Write(out, reply);
    fuzz::Require(out.Data() == fuzz::Bytes(data, size));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1)
        DecodeReply(data + 1, size - 1);
    else
        DecodeRequest(data + 1, size - 1);
    return 0;
}
