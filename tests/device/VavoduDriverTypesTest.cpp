/*
 * Tests the message helpers from the driver types header. Field offsets must match the wire
 * layout. The type and 32-bit body accessors store values little-endian. Body copies are clipped
 * to the 512-byte body in both directions. Null arguments leave the message untouched. A shared
 * pattern message gives every body byte a known value, so each test can tell written bytes from
 * untouched ones.
 */
#include "device/VavoduDriverTypes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>

namespace
{
// Body byte i holds i*7+1, so byte 1 is 8 and byte 4 is 29; comparing against a fresh pattern
// shows which bytes a call changed.
tagVAVODU_Message PatternMessage()
{
    tagVAVODU_Message message;
    message.mMessageType = 0;
    for (unsigned int i = 0; i < kVavoduMessageBodySize; ++i)
        message.mBody[i] = static_cast<unsigned char>(i * 7 + 1);
    return message;
}
} // namespace

TEST(VavoduDriverTypes, FieldsSitAtTheirWireOffsets)
{
    // Offset 4 means a 4-byte type sits ahead of the body.
    EXPECT_EQ(offsetof(tagVAVODU_Message, mBody), 4u);
    EXPECT_EQ(offsetof(tagGenericDriverInfo, mWord[5]), 20u);
    EXPECT_EQ(offsetof(tagVAVODU_StatusInfo, mSampleRate), 4u);
    EXPECT_EQ(offsetof(tagVAVODU_StatusInfo, mReserved2), 12u);
}

TEST(VavoduDriverTypes, TypeAndScalarBodyRoundTripInLittleEndian)
{
    tagVAVODU_Message message = PatternMessage();
    SetMessageType(402, &message);
    EXPECT_EQ(GetMessageType(&message), 402u);

    SetMessageBody(0x04030201u, &message);
    EXPECT_EQ(message.mBody[0], 1);
    EXPECT_EQ(message.mBody[3], 4);
    // The pattern's byte 4 is 29, so it must survive the 4-byte write.
    EXPECT_EQ(message.mBody[4], PatternMessage().mBody[4]) << "only bytes 0 to 3 are written";
    unsigned int word = 0;
    GetMessageBody(&message, &word);
    EXPECT_EQ(word, 0x04030201u);

    // The earlier 32-bit write left byte 1 at 2, so a later 2 there shows the byte form did not
    // touch it.
    SetMessageBody(static_cast<unsigned char>(98), &message);
    EXPECT_EQ(message.mBody[0], 98);
    EXPECT_EQ(message.mBody[1], 2) << "the byte form writes byte 0 only";
    unsigned char byte = 0;
    GetMessageBody(&message, &byte);
    EXPECT_EQ(byte, 98);
}

TEST(VavoduDriverTypes, BodyCopyIsBoundedTo512Bytes)
{
    // The source is larger than the body and the message is followed by a guard region:
    // a copy of 600 bytes must stop at 512.
    struct
    {
        // The guard follows the message, so any write past the body's end would change its 0xEE
        // bytes.
        tagVAVODU_Message message;
        std::array<unsigned char, 100> guard;
    } block;
    block.message.mMessageType = 401;
    block.guard.fill(0xEE);
    std::array<unsigned char, 600> source;
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(i % 251 + 1);

    SetMessageBody(source.data(), 600, &block.message);

    EXPECT_EQ(std::memcmp(block.message.mBody, source.data(), 512), 0);
    EXPECT_EQ(block.message.mMessageType, 401u);
    for (const unsigned char b : block.guard)
        ASSERT_EQ(b, 0xEE);
}

TEST(VavoduDriverTypes, BodyReadTouchesOnlyTheRequestedBytes)
{
    tagVAVODU_Message message = PatternMessage();
    struct Case
    {
        unsigned int length;
        unsigned int expectedCopied;
    };
    // Length 0 copies nothing, and length 600 is clipped to 512, leaving destination bytes 512 to
    // 699 at 0xAB.
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{512, 512}, Case{600, 512}})
    {
        std::array<unsigned char, 700> destination;
        destination.fill(0xAB);
        GetMessageBody(&message, destination.data(), c.length);
        EXPECT_EQ(std::memcmp(destination.data(), message.mBody, c.expectedCopied), 0)
            << "length " << c.length;
        for (std::size_t i = c.expectedCopied; i < destination.size(); ++i)
            ASSERT_EQ(destination[i], 0xAB) << "length " << c.length << " byte " << i;
    }
}

TEST(VavoduDriverTypes, NullArgumentsAreIgnored)
{
    tagVAVODU_Message message = PatternMessage();
    // Each call has a null in a different argument, and afterwards the message must equal a fresh
    // pattern byte for byte.
    SetMessageType(1, nullptr);
    SetMessageBody(1u, nullptr);
    SetMessageBody(static_cast<unsigned char*>(nullptr), 10, &message);
    GetMessageBody(&message, static_cast<unsigned int*>(nullptr));
    GetMessageBody(&message, static_cast<unsigned char*>(nullptr), 10);
    EXPECT_EQ(GetMessageType(nullptr), 0u);
    const tagVAVODU_Message unchanged = PatternMessage();
    EXPECT_EQ(std::memcmp(&message, &unchanged, sizeof(message)), 0);
}
