/*
 * Writes and reads payload headers and the hello that opens each socket. HelloFields names the
 * hello's fields once for both the writer and the reader, and it adds the session and token only
 * for OpAttachCalls.
 */
#include "ipc/WireProtocol.h"

namespace ipc
{

namespace
{
// The fields of a hello for the operation it opens a socket for.
template <typename F, typename M> void HelloFields(F& f, M& m, std::uint16_t op)
{
    f.Number(m.magic);
    f.Number(m.version);
    if (op == WireProtocol::OpAttachCalls)
    {
        f.Number(m.session);
        f.Number(m.token);
    }
}
} // namespace

WireWriter WireProtocol::Begin(std::uint16_t op, std::uint32_t sequence)
{
    WireWriter out;
    // Six header bytes in order: the 16-bit operation, then the 32-bit sequence.
    out.U16(op).U32(sequence);
    return out;
}

bool WireProtocol::ReadHeader(WireReader& reader, Header& header)
{
    header.op = reader.U16();
    header.sequence = reader.U32();
    return reader.Ok();
}

void WireProtocol::Write(WireWriter& out, std::uint16_t op, const Hello& hello)
{
    WireFieldWriter fields(out);
    HelloFields(fields, hello, op);
}

bool WireProtocol::Read(WireReader& in, std::uint16_t op, Hello& hello)
{
    WireFieldReader fields(in);
    HelloFields(fields, hello, op);
    // Leftover bytes or a wrong magic reject the hello. The version is not checked here.
    return in.AtEnd() && hello.magic == kMagic;
}

} // namespace ipc
