#pragma once

#include "ipc/WireProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace fuzz
{
// A broken property is a crash, so libFuzzer keeps the input that shows it.
inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}

inline std::vector<std::uint8_t> Bytes(const std::uint8_t* data, std::size_t size)
{
    return std::vector<std::uint8_t>(data, data + size);
}

// Decodes the rest of a payload as one message. Decoding is strict, so a message that was
// accepted has exactly one encoding: written again after the same header, it must give back
// the very bytes it was read from. Returns whether the message was accepted.
template <typename Message>
bool DecodeAndCompare(ipc::WireReader& in, const ipc::WireProtocol::Header& header,
                      const std::uint8_t* data, std::size_t size)
{
    Message message;
    if (!ipc::WireProtocol::Read(in, message))
        return false;
    ipc::WireWriter out = ipc::WireProtocol::Begin(header.op, header.sequence);
    ipc::WireProtocol::Write(out, message);
    Require(out.Data() == Bytes(data, size));
    return true;
}
} // namespace fuzz
