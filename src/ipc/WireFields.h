#pragma once

#include "ipc/WireReader.h"
#include "ipc/WireWriter.h"
#include "platform/KernelMessages.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ipc
{

// The two directions of a message's field list. A message describes its fields once, as a
// function template that names each field with its kind (see WireMessage in WireProtocol.h);
// given a WireFieldWriter it encodes the message, given a WireFieldReader it decodes it, so
// the order and the encoding of a field cannot differ between the two. The reader is strict:
// a value above its bound, an unknown enum value or a count above its limit fail the whole
// message (see WireReader).
class WireFieldWriter
{
public:
    explicit WireFieldWriter(WireWriter& out) : m_out(out) {}

    // A fixed-size little-endian number of the field's own width; max bounds it on reading.
    template <typename T>
    void Number(const T& value, std::uint64_t /*max*/ = std::numeric_limits<std::uint64_t>::max())
    {
        static_assert(std::is_unsigned_v<T>, "wire numbers are unsigned");
        if constexpr (sizeof(T) == 1)
            m_out.U8(value);
        else if constexpr (sizeof(T) == 2)
            m_out.U16(value);
        else if constexpr (sizeof(T) == 4)
            m_out.U32(value);
        else
            m_out.U64(value);
    }
    // An enum stored in one byte, whose values run from 0 to last.
    template <typename E> void Enum(const E& value, E /*last*/)
    {
        m_out.U8(static_cast<std::uint8_t>(value));
    }
    // An id the service handed out (a 64-bit number below WireProtocol::kMaxServerId).
    void Id(platform::BackendId id) { m_out.U64(id); }
    void Status(platform::Status status) { m_out.U32(static_cast<std::uint32_t>(status)); }
    void Flag(bool value) { m_out.Bool(value); }
    // A text of at most WireProtocol::kMaxText bytes.
    void Text(const std::string& text) { m_out.Text(text); }
    void Bytes(const std::vector<std::uint8_t>& bytes, std::size_t /*maxSize*/)
    {
        m_out.Bytes(bytes);
    }
    void Ids(const std::vector<platform::BackendId>& ids);
    // At most WireProtocol::kMaxScalars 64-bit numbers.
    void Scalars(const std::vector<std::uint64_t>& scalars);
    void Blocks(const std::vector<std::vector<std::uint8_t>>& blocks, std::size_t /*maxCount*/,
                std::size_t /*maxSize*/);
    void Property(const std::optional<platform::PropertyValue>& value);

private:
    WireWriter& m_out;
};

class WireFieldReader
{
public:
    explicit WireFieldReader(WireReader& in) : m_in(in) {}

    template <typename T>
    void Number(T& value, std::uint64_t max = std::numeric_limits<std::uint64_t>::max())
    {
        static_assert(std::is_unsigned_v<T>, "wire numbers are unsigned");
        if constexpr (sizeof(T) == 1)
            value = m_in.U8();
        else if constexpr (sizeof(T) == 2)
            value = m_in.U16();
        else if constexpr (sizeof(T) == 4)
            value = m_in.U32();
        else
            value = m_in.U64();
        if (value > max)
            m_in.Fail();
    }
    template <typename E> void Enum(E& value, E last)
    {
        const std::uint8_t number = m_in.U8();
        if (number > static_cast<std::uint8_t>(last))
            m_in.Fail();
        value = static_cast<E>(number);
    }
    void Id(platform::BackendId& id);
    void Status(platform::Status& status) { status = static_cast<platform::Status>(m_in.U32()); }
    void Flag(bool& value) { value = m_in.Bool(); }
    void Text(std::string& text);
    void Bytes(std::vector<std::uint8_t>& bytes, std::size_t maxSize)
    {
        bytes = m_in.Bytes(maxSize);
    }
    void Ids(std::vector<platform::BackendId>& ids);
    void Scalars(std::vector<std::uint64_t>& scalars);
    void Blocks(std::vector<std::vector<std::uint8_t>>& blocks, std::size_t maxCount,
                std::size_t maxSize);
    void Property(std::optional<platform::PropertyValue>& value);

private:
    // A count of items that follow, at most max.
    std::uint32_t Count(std::size_t max);

    WireReader& m_in;
};

} // namespace ipc
