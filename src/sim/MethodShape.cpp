#include "sim/MethodShape.h"

namespace sim
{
namespace
{
using S = MethodShape::Structure;

constexpr std::size_t kMessageSize = 516;

struct Row
{
    std::uint32_t selector;
    MethodShape shape;
};

// The driver's method table; selectors 22 to 27 are not offered.
const Row kTable[] = {
    {0, {1, S::None, 0, 0, S::None, 0}},            // ClientOpen(client type)
    {1, {0, S::None, 0, 0, S::None, 0}},            // ClientClose
    {2, {0, S::None, 0, 0, S::Fixed, 24}},          // generic driver info
    {3, {0, S::None, 0, 0, S::Fixed, 68}},          // MIDI setup information
    {4, {0, S::Fixed, 52, 0, S::None, 0}},          // send MIDI message
    {5, {1, S::None, 0, 0, S::Fixed, 1518}},        // statistics (flag)
    {6, {0, S::None, 0, 0, S::Fixed, 16}},          // status info
    {7, {0, S::None, 0, 0, S::Fixed, 90}},          // device properties
    {8, {0, S::None, 0, 1, S::None, 0}},            // get sample offset
    {9, {1, S::None, 0, 0, S::None, 0}},            // set sample offset
    {10, {1, S::None, 0, 0, S::Fixed, 12}},         // S/PDIF in status (index)
    {11, {1, S::None, 0, 0, S::Fixed, 8}},          // S/PDIF out status (index)
    {12, {2, S::None, 0, 0, S::Fixed, 4}},          // get S/PDIF pass-through
    {13, {2, S::Fixed, 4, 0, S::None, 0}},          // set S/PDIF pass-through
    {14, {0, S::None, 0, 0, S::Multiple, 4}},       // pin list
    {15, {0, S::Multiple, 8, 0, S::SameAsIn, 8}},   // pin levels
    {16, {0, S::Multiple, 8, 0, S::SameAsIn, 8}},   // get mixer output volumes
    {17, {0, S::Multiple, 8, 0, S::None, 0}},       // set mixer output volumes
    {18, {0, S::Multiple, 12, 0, S::SameAsIn, 12}}, // get mixer connections
    {19, {0, S::Multiple, 12, 0, S::None, 0}},      // set mixer connections
    {20, {0, S::None, 0, 1, S::None, 0}},           // get mixer bypass volume
    {21, {1, S::None, 0, 0, S::None, 0}},           // set mixer bypass volume
    {28, {2, S::None, 0, 0, S::None, 0}},           // set signal status (status, rate)
    {29, {0, S::Message, 0, 0, S::Message, 0}},     // custom message
};
} // namespace

bool MethodShape::ForSelector(std::uint32_t selector, MethodShape& shape)
{
    for (const Row& row : kTable)
    {
        if (row.selector == selector)
        {
            shape = row.shape;
            return true;
        }
    }
    return false;
}

platform::Status MethodShape::Check(const platform::CallMethodRequest& request) const
{
    const std::size_t in = request.structureInput.size();
    const std::uint64_t outCapacity = request.structureOutputCapacity;
    bool ok = request.scalarInput.size() == scalarsIn && request.scalarOutputCapacity >= scalarsOut;
    switch (structureIn)
    {
    case S::None:
        ok = ok && in == 0;
        break;
    case S::Fixed:
        ok = ok && in == structureInSize;
        break;
    case S::Multiple:
        ok = ok && in % structureInSize == 0;
        break;
    case S::Message:
        ok = ok && in >= 4 && in <= kMessageSize;
        break;
    case S::SameAsIn:
        break;
    }
    switch (structureOut)
    {
    case S::None:
    case S::Message:
        break;
    case S::Fixed:
        ok = ok && outCapacity >= structureOutSize;
        break;
    case S::Multiple:
        ok = ok && outCapacity % structureOutSize == 0;
        break;
    case S::SameAsIn:
        ok = ok && outCapacity >= in;
        break;
    }
    return ok ? platform::kStatusSuccess : platform::kStatusBadArgument;
}
} // namespace sim
