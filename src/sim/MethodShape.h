#pragma once

#include "platform/KernelMessages.h"

#include <cstddef>
#include <cstdint>

namespace sim
{
// The argument shape of one selector of the driver's method table, and the check that a
// call has it.
struct MethodShape
{
    enum class Structure
    {
        None,     // no structure
        Fixed,    // exactly size bytes (outputs: a capacity of at least size)
        Multiple, // any multiple of size bytes
        SameAsIn, // output: the input structure's length comes back
        Message   // a custom message: its type up to the whole message in; out: up to capacity
    };

    std::uint32_t scalarsIn = 0;
    Structure structureIn = Structure::None;
    std::size_t structureInSize = 0;
    std::uint32_t scalarsOut = 0;
    Structure structureOut = Structure::None;
    std::size_t structureOutSize = 0;

    // The shape of a selector; false for selectors the driver does not offer.
    static bool ForSelector(std::uint32_t selector, MethodShape& shape);
    // kStatusSuccess when the call has this shape, else kStatusBadArgument.
    platform::Status Check(const platform::CallMethodRequest& request) const;
};
} // namespace sim
