/*
 * Encodes and decodes the compound fields. Lists, scalars and blocks travel as a 32-bit count
 * followed by the items. On reading, the count is checked against its limit first. Each loop stops
 * as soon as the reader reports it is no longer Ok, so a failed message leaves only the items read
 * before the failure.
 */
#include "ipc/WireFields.h"

#include "ipc/WireProtocol.h"

namespace ipc
{

using platform::BackendId;
using platform::PropertyValue;

// ---- writing -----------------------------------------------------------------------------

void WireFieldWriter::Ids(const std::vector<BackendId>& ids)
{
    // The writer does not check the count; the reader enforces kMaxIds.
    m_out.U32(static_cast<std::uint32_t>(ids.size()));
    for (const BackendId id : ids)
        m_out.U64(id);
}

void WireFieldWriter::Scalars(const std::vector<std::uint64_t>& scalars)
{
    m_out.U32(static_cast<std::uint32_t>(scalars.size()));
    for (const std::uint64_t scalar : scalars)
        m_out.U64(scalar);
}

// The limits are unnamed here because they only take effect on reading.
void WireFieldWriter::Blocks(const std::vector<std::vector<std::uint8_t>>& blocks, std::size_t,
                             std::size_t)
{
    m_out.U32(static_cast<std::uint32_t>(blocks.size()));
    for (const auto& block : blocks)
        m_out.Bytes(block);
}

// Present or not, then the kind and the value of that kind.
void WireFieldWriter::Property(const std::optional<PropertyValue>& value)
{
    // One flag byte, then a kind byte only when a value is present.
    m_out.Bool(value.has_value());
    if (!value)
        return;
    m_out.U8(static_cast<std::uint8_t>(value->GetKind()));
    switch (value->GetKind())
    {
    case PropertyValue::Kind::String:
        m_out.Text(value->GetText());
        break;
    case PropertyValue::Kind::Number:
        // The signed number travels as its 64-bit pattern, and the reader casts it back: -1 goes
        // out as all bits set and comes back as -1.
        m_out.U64(static_cast<std::uint64_t>(value->GetNumber()));
        break;
    case PropertyValue::Kind::Data:
        m_out.Bytes(value->GetData());
        break;
    }
}

// ---- reading -----------------------------------------------------------------------------

std::uint32_t WireFieldReader::Count(std::size_t max)
{
    // On a count above max, the reader is marked failed but the count is still returned. The
    // callers' loops check Ok, so they read no items.
    const std::uint32_t count = m_in.U32();
    if (count > max)
        m_in.Fail();
    return count;
}

void WireFieldReader::Id(BackendId& id)
{
    // For example, 1 << 40 is one above kMaxServerId and fails the message.
    id = m_in.U64();
    // Ids the service hands out never use the client's reserved bits.
    if (id > WireProtocol::kMaxServerId)
        m_in.Fail();
}

void WireFieldReader::Text(std::string& text)
{
    text = m_in.Text(WireProtocol::kMaxText);
}

void WireFieldReader::Ids(std::vector<BackendId>& ids)
{
    const std::uint32_t count = Count(WireProtocol::kMaxIds);
    ids.clear();
    // An id that fails its check is not appended.
    for (std::uint32_t i = 0; i < count && m_in.Ok(); ++i)
    {
        BackendId id = 0;
        Id(id);
        if (m_in.Ok())
            ids.push_back(id);
    }
}

void WireFieldReader::Scalars(std::vector<std::uint64_t>& scalars)
{
    const std::uint32_t count = Count(WireProtocol::kMaxScalars);
    scalars.clear();
    for (std::uint32_t i = 0; i < count && m_in.Ok(); ++i)
        scalars.push_back(m_in.U64());
}

void WireFieldReader::Blocks(std::vector<std::vector<std::uint8_t>>& blocks, std::size_t maxCount,
                             std::size_t maxSize)
{
    const std::uint32_t count = Count(maxCount);
    blocks.clear();
    for (std::uint32_t i = 0; i < count && m_in.Ok(); ++i)
        blocks.push_back(m_in.Bytes(maxSize));
}

void WireFieldReader::Property(std::optional<PropertyValue>& value)
{
    // Resetting first makes an absent or undecodable property come back empty.
    value.reset();
    if (!m_in.Bool())
        return;
    switch (m_in.U8())
    {
    case static_cast<std::uint8_t>(PropertyValue::Kind::String):
        value = PropertyValue::MakeString(m_in.Text(WireProtocol::kMaxText));
        break;
    case static_cast<std::uint8_t>(PropertyValue::Kind::Number):
        value = PropertyValue::MakeNumber(static_cast<std::int64_t>(m_in.U64()));
        break;
    case static_cast<std::uint8_t>(PropertyValue::Kind::Data):
        value = PropertyValue::MakeData(m_in.Bytes(WireProtocol::kMaxStructure));
        break;
    // An unknown kind byte fails the message and leaves value empty.
    default:
        m_in.Fail();
    }
}

} // namespace ipc
