/*
 * Encodes and decodes control requests and replies field by field, in a fixed order with no tags.
 * Each Read must mirror its Write exactly, so a field added to one side has to go into the other
 * at the same position. The request's op is not part of the body. It travels in the frame header,
 * and Read receives it as a parameter. Range checks fail the reader, and each Read returns
 * in.AtEnd(), so a short body or trailing bytes reject the message.
 */
#include "simservice/SimControlProtocol.h"

#include "ipc/WireProtocol.h"

namespace sim
{

namespace
{
constexpr std::size_t kMaxText = ipc::WireProtocol::kMaxText;
// Caps a decoded reply at 256 DAC entries, so a corrupt count cannot drive a huge loop.
constexpr std::size_t kMaxDacs = 256;
} // namespace

void SimControlProtocol::Write(ipc::WireWriter& out, const Request& request)
{
    out.Text(request.serial).U32(request.value).U32(request.value2).U32(request.status);
    out.Bool(request.flag).Bool(request.flag2).Bool(request.hasFirmware).U8(request.firmware);
    out.Bool(request.hasDriverVersion);
    // Exactly three bytes with no length prefix, whether or not hasDriverVersion is set.
    for (const std::uint8_t part : request.driverVersion)
        out.U8(part);
    out.Text(request.text);
}

bool SimControlProtocol::Read(ipc::WireReader& in, std::uint16_t op, Request& request)
{
    // Ops outside 64..OpLast are rejected before any field is read.
    if (op < OpStop || op > OpLast)
        return false;
    request.op = op;
    request.serial = in.Text(kMaxText);
    request.value = in.U32();
    request.value2 = in.U32();
    request.status = in.U32();
    request.flag = in.Bool();
    request.flag2 = in.Bool();
    request.hasFirmware = in.Bool();
    request.firmware = in.U8();
    request.hasDriverVersion = in.Bool();
    for (std::uint8_t& part : request.driverVersion)
        part = in.U8();
    request.text = in.Text(kMaxText);
    return in.AtEnd();
}

void SimControlProtocol::Write(ipc::WireWriter& out, const Reply& reply)
{
    out.Bool(reply.ok).Text(reply.message).U32(static_cast<std::uint32_t>(reply.dacs.size()));
    for (const DacReport& dac : reply.dacs)
    {
        const DacStatus& s = dac.status;
        out.U32(s.id).Text(s.serial).U16(s.vendorId).U16(s.productId).Bool(s.plugged);
        out.U32(static_cast<std::uint32_t>(s.openConnections)).U64(s.updateHolder);
        out.U32(s.streamingStatus).U32(s.sampleRate).U8(s.signalType);
        out.U8(s.firmwareVersion).U8(s.reportedFirmware).U8(static_cast<std::uint8_t>(s.phase));
        out.U32(s.blocksReceived).U32(s.closingBytes);
        out.U8(static_cast<std::uint8_t>(s.lastOutcome)).Text(s.lastOutcomeDetail);
        out.Text(dac.vendorName).Text(dac.productName);
        for (const std::uint8_t part : dac.driverVersion)
            out.U8(part);
    }
}

bool SimControlProtocol::Read(ipc::WireReader& in, Reply& reply)
{
    reply.ok = in.Bool();
    reply.message = in.Text(kMaxText);
    const std::uint32_t count = in.U32();
    // An oversized count fails the reader, so the loop below never starts because in.Ok() is
    // false.
    if (count > kMaxDacs)
        in.Fail();
    // Cleared first so a reused Reply does not keep entries from an earlier answer.
    reply.dacs.clear();
    for (std::uint32_t i = 0; i < count && in.Ok(); ++i)
    {
        DacReport dac;
        DacStatus& s = dac.status;
        s.id = in.U32();
        s.serial = in.Text(kMaxText);
        s.vendorId = in.U16();
        s.productId = in.U16();
        s.plugged = in.Bool();
        s.openConnections = static_cast<int>(in.U32());
        s.updateHolder = in.U64();
        s.streamingStatus = in.U32();
        s.sampleRate = in.U32();
        s.signalType = in.U8();
        s.firmwareVersion = in.U8();
        s.reportedFirmware = in.U8();
        const std::uint8_t phase = in.U8();
        // Phase and outcome bytes past their last enumerator fail the reader instead of producing
        // an out-of-range enum.
        if (phase > static_cast<std::uint8_t>(UpdatePhase::Failed))
            in.Fail();
        s.phase = static_cast<UpdatePhase>(phase);
        s.blocksReceived = in.U32();
        s.closingBytes = in.U32();
        const std::uint8_t outcome = in.U8();
        if (outcome > static_cast<std::uint8_t>(UpdateOutcome::Incomplete))
            in.Fail();
        s.lastOutcome = static_cast<UpdateOutcome>(outcome);
        s.lastOutcomeDetail = in.Text(kMaxText);
        dac.vendorName = in.Text(kMaxText);
        dac.productName = in.Text(kMaxText);
        for (std::uint8_t& part : dac.driverVersion)
            part = in.U8();
        reply.dacs.push_back(std::move(dac));
    }
    return in.AtEnd();
}

} // namespace sim
