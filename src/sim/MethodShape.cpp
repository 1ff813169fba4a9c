/*
 * Describes, for each selector, how many scalars and what kind of structure a driver method takes
 * and returns, and checks an incoming call against that description. ForSelector finds the
 * selector in a fixed table and copies its shape out. Check then compares the request's scalar
 * count, input structure length and output capacities with that shape. Any mismatch gives bad
 * argument, so the simulated driver turns away malformed calls before it handles them.
 */
#include "sim/MethodShape.h"

#include "protocol/DacProtocol.h"

namespace sim
{
namespace
{
using S = MethodShape::Structure;
using namespace protocol;

// One table entry: a selector and the argument shape that the simulated driver expects for it.
struct Row
{
    std::uint32_t selector;
    MethodShape shape;
};

// The driver's method table; selectors 22 to 27 are not offered.
const Row kTable[] = {
    {kSelectorClientOpen, {1, S::None, 0, 0, S::None, 0}}, // client type
    {kSelectorClientClose, {0, S::None, 0, 0, S::None, 0}},
    {kSelectorGetDriverInfo, {0, S::None, 0, 0, S::Fixed, kDriverInfoSize}},
    {kSelectorGetMidiSetupInfo, {0, S::None, 0, 0, S::Fixed, kMidiSetupInfoSize}},
    {kSelectorSendMidiMsg, {0, S::Fixed, kMidiMessageSize, 0, S::None, 0}},
    {kSelectorQueryStatistics, {1, S::None, 0, 0, S::Fixed, kStatisticsSize}}, // flag
    {kSelectorGetStatusInfo, {0, S::None, 0, 0, S::Fixed, kStatusInfoSize}},
    {kSelectorGetDeviceProperties, {0, S::None, 0, 0, S::Fixed, kDevicePropertiesSize}},
    {kSelectorGetSampleOffset, {0, S::None, 0, 1, S::None, 0}},
    {kSelectorSetSampleOffset, {1, S::None, 0, 0, S::None, 0}},
    {kSelectorGetSpdifInStatus, {1, S::None, 0, 0, S::Fixed, kSpdifInStatusSize}},   // index
    {kSelectorGetSpdifOutStatus, {1, S::None, 0, 0, S::Fixed, kSpdifOutStatusSize}}, // index
    {kSelectorGetSpdifPassThrough, {2, S::None, 0, 0, S::Fixed, kSpdifPassThroughSize}},
    {kSelectorSetSpdifPassThrough, {2, S::Fixed, kSpdifPassThroughSize, 0, S::None, 0}},
    {kSelectorGetPinList, {0, S::None, 0, 0, S::Multiple, kPinAddressSize}},
    {kSelectorGetPinLevels, {0, S::Multiple, kPinLevelSize, 0, S::SameAsIn, kPinLevelSize}},
    {kSelectorGetMixerOutputVolumes,
     {0, S::Multiple, kMixerOutputVolumeSize, 0, S::SameAsIn, kMixerOutputVolumeSize}},
    {kSelectorSetMixerOutputVolumes, {0, S::Multiple, kMixerOutputVolumeSize, 0, S::None, 0}},
    {kSelectorGetMixerConnections,
     {0, S::Multiple, kMixerConnectionSize, 0, S::SameAsIn, kMixerConnectionSize}},
    {kSelectorSetMixerConnections, {0, S::Multiple, kMixerConnectionSize, 0, S::None, 0}},
    {kSelectorGetMixerBypassVolume, {0, S::None, 0, 1, S::None, 0}},
    {kSelectorSetMixerBypassVolume, {1, S::None, 0, 0, S::None, 0}},
    {kSelectorSetSignalStatus, {2, S::None, 0, 0, S::None, 0}}, // status, rate
    {kSelectorCustomCommand, {0, S::Message, 0, 0, S::Message, 0}},
    {kSelectorQueryUpdateGrant, {0, S::None, 0, 1, S::None, 0}},
};
} // namespace

bool MethodShape::ForSelector(std::uint32_t selector, MethodShape& shape)
{
    // A plain linear search of the table. An unlisted selector, such as 22 to 27, leaves shape
    // untouched and returns false.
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
    // Scalar inputs must match exactly, while scalar outputs only need room: an output capacity of
    // 2 passes a shape with scalarsOut 1.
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
        // Any whole multiple passes, zero bytes included. With an element size of 8, lengths 0, 8
        // and 16 pass and 12 fails.
        ok = ok && in % structureInSize == 0;
        break;
    case S::Message:
        // A custom message must carry at least its type and no more than a whole message.
        ok = ok && in >= protocol::kMessageTypeSize && in <= protocol::kMessageSize;
        break;
    case S::SameAsIn:
        break;
    }
    switch (structureOut)
    {
    case S::None:
    // No capacity is checked for message outputs, so a zero capacity passes here.
    case S::Message:
        break;
    case S::Fixed:
        ok = ok && outCapacity >= structureOutSize;
        break;
    case S::Multiple:
        // Unlike Fixed, this checks divisibility only, so a capacity of 0 passes.
        ok = ok && outCapacity % structureOutSize == 0;
        break;
    case S::SameAsIn:
        // The output must hold as many bytes as the input structure, because that many come back.
        ok = ok && outCapacity >= in;
        break;
    }
    // Every mismatch collapses into the one status, so the caller cannot tell which part of the
    // shape was wrong.
    return ok ? platform::kStatusSuccess : platform::kStatusBadArgument;
}
} // namespace sim
