/*
 * Null-checked accessors for the type word and body of a packed custom message. The scalar forms
 * copy through memcpy, so the unaligned body of the packed record is never read through a cast
 * pointer. The buffer forms clamp the length to the body size, and a null message or buffer leaves
 * everything unchanged.
 */
#include "device/VavoduDriverTypes.h"

#include <algorithm>
#include <cstring>

void SetMessageType(unsigned int type, tagVAVODU_Message* message)
{
    if (message != nullptr)
        message->mMessageType = type;
}

unsigned int GetMessageType(tagVAVODU_Message* message)
{
    return message != nullptr ? message->mMessageType : 0u;
}

void SetMessageBody(unsigned int value, tagVAVODU_Message* message)
{
    if (message != nullptr)
        std::memcpy(message->mBody, &value, sizeof(value));
}

void SetMessageBody(unsigned char value, tagVAVODU_Message* message)
{
    if (message != nullptr)
        message->mBody[0] = value;
}

// A length above the body size is cut to it. Body bytes past a shorter length keep their previous
// contents.
void SetMessageBody(unsigned char* data, unsigned int length, tagVAVODU_Message* message)
{
    if (message == nullptr || data == nullptr)
        return;
    std::memcpy(message->mBody, data, std::min(length, kVavoduMessageBodySize));
}

void GetMessageBody(tagVAVODU_Message* message, unsigned int* value)
{
    if (message != nullptr && value != nullptr)
        std::memcpy(value, message->mBody, sizeof(*value));
}

void GetMessageBody(tagVAVODU_Message* message, unsigned char* value)
{
    if (message != nullptr && value != nullptr)
        *value = message->mBody[0];
}

void GetMessageBody(tagVAVODU_Message* message, unsigned char* data, unsigned int length)
{
    if (message == nullptr || data == nullptr)
        return;
    // The destination gets exactly count bytes, so a length larger than the body never writes past
    // the copied part.
    const unsigned int count = std::min(length, kVavoduMessageBodySize);
    std::memset(data, 0, count);
    std::memcpy(data, message->mBody, count);
}
