#include "ipc/WireProtocol.h"

namespace ipc
{

namespace
{
bool ReadId(WireReader& in, platform::BackendId& id)
{
    id = in.U64();
    // Ids the service hands out never use the client's reserved bits.
    if (id > WireProtocol::kMaxServerId)
        in.Fail();
    return in.Ok();
}

void WriteProperty(WireWriter& out, const platform::PropertyValue& value)
{
    out.U8(static_cast<std::uint8_t>(value.GetKind()));
    switch (value.GetKind())
    {
    case platform::PropertyValue::Kind::String:
        out.Text(value.GetText());
        break;
    case platform::PropertyValue::Kind::Number:
        out.U64(static_cast<std::uint64_t>(value.GetNumber()));
        break;
    case platform::PropertyValue::Kind::Data:
        out.Bytes(value.GetData());
        break;
    }
}

bool ReadProperty(WireReader& in, platform::PropertyValue& value)
{
    switch (in.U8())
    {
    case static_cast<std::uint8_t>(platform::PropertyValue::Kind::String):
        value = platform::PropertyValue::MakeString(in.Text(WireProtocol::kMaxText));
        break;
    case static_cast<std::uint8_t>(platform::PropertyValue::Kind::Number):
        value = platform::PropertyValue::MakeNumber(static_cast<std::int64_t>(in.U64()));
        break;
    case static_cast<std::uint8_t>(platform::PropertyValue::Kind::Data):
        value = platform::PropertyValue::MakeData(in.Bytes(WireProtocol::kMaxStructure));
        break;
    default:
        in.Fail();
    }
    return in.Ok();
}
} // namespace

WireWriter WireProtocol::Begin(std::uint16_t op, std::uint32_t sequence)
{
    WireWriter out;
    out.U16(op).U32(sequence);
    return out;
}

bool WireProtocol::ReadHeader(WireReader& reader, Header& header)
{
    header.op = reader.U16();
    header.sequence = reader.U32();
    return reader.Ok();
}

void WireProtocol::WriteStatus(WireWriter& out, platform::Status status)
{
    out.U32(static_cast<std::uint32_t>(status));
}

platform::Status WireProtocol::ReadStatus(WireReader& in)
{
    return static_cast<platform::Status>(in.U32());
}

void WireProtocol::WriteIds(WireWriter& out, const std::vector<platform::BackendId>& ids)
{
    out.U32(static_cast<std::uint32_t>(ids.size()));
    for (const platform::BackendId id : ids)
        out.U64(id);
}

bool WireProtocol::ReadIds(WireReader& in, std::vector<platform::BackendId>& ids)
{
    const std::uint32_t count = in.U32();
    if (count > kMaxIds)
        in.Fail();
    ids.clear();
    for (std::uint32_t i = 0; i < count && in.Ok(); ++i)
    {
        platform::BackendId id = 0;
        if (ReadId(in, id))
            ids.push_back(id);
    }
    return in.Ok();
}

// ---- handshake ---------------------------------------------------------------------------

void WireProtocol::Write(WireWriter& out, std::uint16_t op, const Hello& hello)
{
    out.U32(hello.magic).U16(hello.version);
    if (op == OpAttachCalls)
        out.U64(hello.session).U64(hello.token);
}

bool WireProtocol::Read(WireReader& in, std::uint16_t op, Hello& hello)
{
    hello.magic = in.U32();
    hello.version = in.U16();
    if (op == OpAttachCalls)
    {
        hello.session = in.U64();
        hello.token = in.U64();
    }
    return in.AtEnd() && hello.magic == kMagic;
}

void WireProtocol::Write(WireWriter& out, const Welcome& welcome)
{
    WriteStatus(out, welcome.status);
    out.U64(welcome.session).U64(welcome.token);
}

bool WireProtocol::Read(WireReader& in, Welcome& welcome)
{
    welcome.status = ReadStatus(in);
    welcome.session = in.U64();
    welcome.token = in.U64();
    return in.AtEnd();
}

// ---- backend requests and replies --------------------------------------------------------

void WireProtocol::Write(WireWriter& out, const platform::MatchServicesRequest& message)
{
    out.Text(message.className);
}

bool WireProtocol::Read(WireReader& in, platform::MatchServicesRequest& message)
{
    message.className = in.Text(kMaxText);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::MatchServicesReply& message)
{
    WriteStatus(out, message.status);
    WriteIds(out, message.services);
}

bool WireProtocol::Read(WireReader& in, platform::MatchServicesReply& message)
{
    message.status = ReadStatus(in);
    return ReadIds(in, message.services) && in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::RegisterMatchingRequest& message)
{
    out.Text(message.className).U8(static_cast<std::uint8_t>(message.notice));
}

bool WireProtocol::Read(WireReader& in, platform::RegisterMatchingRequest& message)
{
    message.className = in.Text(kMaxText);
    const std::uint8_t notice = in.U8();
    if (notice > static_cast<std::uint8_t>(platform::MatchingNotice::Terminate))
        in.Fail();
    message.notice = static_cast<platform::MatchingNotice>(notice);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::RegisterMatchingReply& message)
{
    WriteStatus(out, message.status);
    out.U64(message.registration);
    WriteIds(out, message.initial);
}

bool WireProtocol::Read(WireReader& in, platform::RegisterMatchingReply& message)
{
    message.status = ReadStatus(in);
    ReadId(in, message.registration);
    return ReadIds(in, message.initial) && in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::UnregisterMatchingRequest& message)
{
    out.U64(message.registration);
}

bool WireProtocol::Read(WireReader& in, platform::UnregisterMatchingRequest& message)
{
    ReadId(in, message.registration);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::ParentRequest& message)
{
    out.U64(message.entry).Text(message.plane);
}

bool WireProtocol::Read(WireReader& in, platform::ParentRequest& message)
{
    ReadId(in, message.entry);
    message.plane = in.Text(kMaxText);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::ParentReply& message)
{
    WriteStatus(out, message.status);
    out.U64(message.parent);
}

bool WireProtocol::Read(WireReader& in, platform::ParentReply& message)
{
    message.status = ReadStatus(in);
    ReadId(in, message.parent);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::PropertyRequest& message)
{
    out.U64(message.entry).Text(message.key);
}

bool WireProtocol::Read(WireReader& in, platform::PropertyRequest& message)
{
    ReadId(in, message.entry);
    message.key = in.Text(kMaxText);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::PropertyReply& message)
{
    out.Bool(message.value.has_value());
    if (message.value)
        WriteProperty(out, *message.value);
}

bool WireProtocol::Read(WireReader& in, platform::PropertyReply& message)
{
    message.value.reset();
    if (in.Bool())
    {
        platform::PropertyValue value;
        if (ReadProperty(in, value))
            message.value = std::move(value);
    }
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::ReleaseEntryRequest& message)
{
    out.U64(message.entry);
}

bool WireProtocol::Read(WireReader& in, platform::ReleaseEntryRequest& message)
{
    ReadId(in, message.entry);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::AllocatePortRequest& message)
{
    out.U8(static_cast<std::uint8_t>(message.kind));
}

bool WireProtocol::Read(WireReader& in, platform::AllocatePortRequest& message)
{
    const std::uint8_t kind = in.U8();
    if (kind > static_cast<std::uint8_t>(platform::PortKind::DataQueue))
        in.Fail();
    message.kind = static_cast<platform::PortKind>(kind);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::AllocatePortReply& message)
{
    WriteStatus(out, message.status);
    out.U64(message.port);
}

bool WireProtocol::Read(WireReader& in, platform::AllocatePortReply& message)
{
    message.status = ReadStatus(in);
    ReadId(in, message.port);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::DestroyPortRequest& message)
{
    out.U64(message.port);
}

bool WireProtocol::Read(WireReader& in, platform::DestroyPortRequest& message)
{
    ReadId(in, message.port);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::OpenServiceRequest& message)
{
    out.U64(message.service).U32(message.type);
}

bool WireProtocol::Read(WireReader& in, platform::OpenServiceRequest& message)
{
    ReadId(in, message.service);
    message.type = in.U32();
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::OpenServiceReply& message)
{
    WriteStatus(out, message.status);
    out.U64(message.connection);
}

bool WireProtocol::Read(WireReader& in, platform::OpenServiceReply& message)
{
    message.status = ReadStatus(in);
    ReadId(in, message.connection);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::CloseConnectionRequest& message)
{
    out.U64(message.connection);
}

bool WireProtocol::Read(WireReader& in, platform::CloseConnectionRequest& message)
{
    ReadId(in, message.connection);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::SetNotificationPortRequest& message)
{
    out.U64(message.connection).U32(message.type).U64(message.port).U64(message.reference);
}

bool WireProtocol::Read(WireReader& in, platform::SetNotificationPortRequest& message)
{
    ReadId(in, message.connection);
    message.type = in.U32();
    ReadId(in, message.port);
    message.reference = in.U64();
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::MapMemoryRequest& message)
{
    out.U64(message.connection).U32(message.type).Bool(message.map);
}

bool WireProtocol::Read(WireReader& in, platform::MapMemoryRequest& message)
{
    ReadId(in, message.connection);
    message.type = in.U32();
    message.map = in.Bool();
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::CallMethodRequest& message)
{
    out.U64(message.connection).U32(message.selector);
    out.U32(static_cast<std::uint32_t>(message.scalarInput.size()));
    for (const std::uint64_t scalar : message.scalarInput)
        out.U64(scalar);
    out.Bytes(message.structureInput);
    out.U32(message.scalarOutputCapacity).U64(message.structureOutputCapacity);
}

bool WireProtocol::Read(WireReader& in, platform::CallMethodRequest& message)
{
    ReadId(in, message.connection);
    message.selector = in.U32();
    const std::uint32_t scalars = in.U32();
    if (scalars > kMaxScalars)
        in.Fail();
    message.scalarInput.clear();
    for (std::uint32_t i = 0; i < scalars && in.Ok(); ++i)
        message.scalarInput.push_back(in.U64());
    message.structureInput = in.Bytes(kMaxStructure);
    message.scalarOutputCapacity = in.U32();
    message.structureOutputCapacity = in.U64();
    if (message.scalarOutputCapacity > kMaxScalars)
        in.Fail();
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::CallMethodReply& message)
{
    WriteStatus(out, message.status);
    out.U32(static_cast<std::uint32_t>(message.scalarOutput.size()));
    for (const std::uint64_t scalar : message.scalarOutput)
        out.U64(scalar);
    out.Bytes(message.structureOutput);
}

bool WireProtocol::Read(WireReader& in, platform::CallMethodReply& message)
{
    message.status = ReadStatus(in);
    const std::uint32_t scalars = in.U32();
    if (scalars > kMaxScalars)
        in.Fail();
    message.scalarOutput.clear();
    for (std::uint32_t i = 0; i < scalars && in.Ok(); ++i)
        message.scalarOutput.push_back(in.U64());
    message.structureOutput = in.Bytes(kMaxStructure);
    return in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::StatusReply& message)
{
    WriteStatus(out, message.status);
}

bool WireProtocol::Read(WireReader& in, platform::StatusReply& message)
{
    message.status = ReadStatus(in);
    return in.AtEnd();
}

// ---- notices -----------------------------------------------------------------------------

void WireProtocol::Write(WireWriter& out, const platform::ServiceNotice& message)
{
    out.U64(message.registration);
    WriteIds(out, message.services);
}

bool WireProtocol::Read(WireReader& in, platform::ServiceNotice& message)
{
    ReadId(in, message.registration);
    return ReadIds(in, message.services) && in.AtEnd();
}

void WireProtocol::Write(WireWriter& out, const platform::QueueNotice& message)
{
    out.U64(message.connection).Bool(message.signal);
    out.U32(static_cast<std::uint32_t>(message.entries.size()));
    for (const auto& entry : message.entries)
        out.Bytes(entry);
}

bool WireProtocol::Read(WireReader& in, platform::QueueNotice& message)
{
    ReadId(in, message.connection);
    message.signal = in.Bool();
    const std::uint32_t count = in.U32();
    if (count > kMaxQueueEntries)
        in.Fail();
    message.entries.clear();
    for (std::uint32_t i = 0; i < count && in.Ok(); ++i)
        message.entries.push_back(in.Bytes(kMaxQueueEntry));
    return in.AtEnd();
}

} // namespace ipc
