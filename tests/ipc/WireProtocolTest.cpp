/*
 * Checks that WireProtocol decoding accepts a written message exactly and nothing else. A
 * CallMethodRequest must round-trip, and every shorter prefix and a copy with one extra byte must
 * be refused. A PropertyReply must round-trip and be refused once its kind byte is changed.
 */
#include "ipc/WireProtocol.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;
using namespace ipc;

TEST(WireProtocolTest, DecodingIsStrictAboutEveryByte)
{
    CallMethodRequest request;
    request.connection = 42;
    request.selector = 29;
    request.scalarInput = {1, 2};
    // 516 bytes of payload make a message long enough that the prefix loop crosses every field
    // boundary.
    request.structureInput = std::vector<std::uint8_t>(516, 0xAB);
    request.scalarOutputCapacity = 1;
    request.structureOutputCapacity = 516;
    WireWriter out;
    WireProtocol::Write(out, request);
    const std::vector<std::uint8_t> bytes = out.Data();

    CallMethodRequest decoded;
    WireReader whole(bytes);
    ASSERT_TRUE(WireProtocol::Read(whole, decoded));
    EXPECT_EQ(decoded.connection, 42u);
    EXPECT_EQ(decoded.scalarInput, request.scalarInput);
    EXPECT_EQ(decoded.structureInput, request.structureInput);
    EXPECT_EQ(decoded.structureOutputCapacity, 516u);

    // Lengths from 0 up to one short of the whole message each drop the tail at a different place.
    for (std::size_t length = 0; length < bytes.size(); ++length)
    {
        WireReader prefix(bytes.data(), length);
        EXPECT_FALSE(WireProtocol::Read(prefix, decoded)) << "prefix of " << length << " bytes";
    }
    std::vector<std::uint8_t> longer = bytes;
    // A single trailing byte must fail, so Read has to consume its input exactly.
    longer.push_back(0);
    WireReader extra(longer);
    EXPECT_FALSE(WireProtocol::Read(extra, decoded));

    PropertyReply property{PropertyValue::MakeString("ZP33-000001")};
    WireWriter propertyOut;
    WireProtocol::Write(propertyOut, property);
    std::vector<std::uint8_t> propertyBytes = propertyOut.Data();
    PropertyReply back;
    WireReader propertyIn(propertyBytes);
    ASSERT_TRUE(WireProtocol::Read(propertyIn, back));
    EXPECT_EQ(back.value, property.value);
    propertyBytes[1] = 9; // no such kind
    WireReader badKind(propertyBytes);
    EXPECT_FALSE(WireProtocol::Read(badKind, back));
}
