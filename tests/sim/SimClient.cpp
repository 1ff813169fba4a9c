/*
 * Drives a simulated kernel's backend calls the way a driver client would. The constructor finds
 * one matching service and opens it. Call packs a method request on that connection, and Message
 * wraps Call as a 516-byte custom message. Command and Data are the two message kinds built on
 * Message. SendUpdate chains Commands and Data in the order the simulated DAC's update protocol
 * expects, stops at the first step that fails, and names that step.
 */
#include "SimClient.h"

#include <cstring>

using platform::BackendId;

namespace
{
// The USB device three levels above a service, or 0.
BackendId UsbDeviceOf(sim::SimKernel& kernel, BackendId service)
{
    // Walks the IOService plane one parent at a time. Any failed step gives 0 rather than a
    // partial ancestor.
    BackendId entry = service;
    for (int level = 0; level < 3; ++level)
    {
        const auto parent = kernel.GetParentEntry({entry, "IOService"});
        if (parent.status != platform::kStatusSuccess)
            return 0;
        entry = parent.parent;
    }
    return entry;
}
} // namespace

SimClient::SimClient(sim::SimKernel& kernel, const std::string& serial) : m_kernel(kernel)
{
    const auto match = kernel.MatchServices({sim::SimKernel::kServiceClass});
    m_openStatus = platform::kStatusNoDevice;
    // Only the first service that passes the serial filter is opened. Its open status is kept even
    // when the open fails, and NoDevice remains when no service matches.
    for (const BackendId service : match.services)
    {
        if (!serial.empty())
        {
            const BackendId usb = UsbDeviceOf(kernel, service);
            const auto property = kernel.GetProperty({usb, "USB Serial Number"});
            if (!property.value || property.value->GetText() != serial)
                continue;
        }
        const auto opened = kernel.OpenService({service, 0});
        m_openStatus = opened.status;
        if (opened.status == platform::kStatusSuccess)
            m_connection = opened.connection;
        return;
    }
}

SimClient::~SimClient()
{
    if (m_connection != 0)
        m_kernel.CloseConnection({m_connection});
}

platform::CallMethodReply SimClient::Call(std::uint32_t selector,
                                          std::vector<std::uint64_t> scalars,
                                          std::vector<std::uint8_t> structure,
                                          std::uint32_t scalarCapacity,
                                          std::uint64_t structureCapacity)
{
    platform::CallMethodRequest request;
    request.connection = m_connection;
    request.selector = selector;
    request.scalarInput = std::move(scalars);
    request.structureInput = std::move(structure);
    request.scalarOutputCapacity = scalarCapacity;
    request.structureOutputCapacity = structureCapacity;
    return m_kernel.CallMethod(request);
}

platform::CallMethodReply SimClient::Message(std::uint32_t type, std::uint8_t byte0,
                                             std::uint64_t capacity)
{
    // Bytes 0-3 hold the type in host byte order, byte 4 holds the body byte, and the rest stays
    // zero.
    std::vector<std::uint8_t> request(516, 0);
    std::memcpy(request.data(), &type, 4);
    request[4] = byte0;
    return Call(29, {}, std::move(request), 0, capacity);
}

SimClient::Answer SimClient::Command(std::uint8_t code)
{
    const auto reply = Message(402, code);
    Answer answer;
    answer.status = reply.status;
    // A reply of four bytes or fewer leaves byte at 0, so callers must check status to tell a
    // failure from a zero answer.
    if (reply.structureOutput.size() > 4)
        answer.byte = reply.structureOutput[4];
    return answer;
}

platform::Status SimClient::Data(std::uint8_t byte)
{
    return Message(401, byte).status;
}

std::string SimClient::SendUpdate(const std::vector<std::uint8_t>& image,
                                  const UpdateOptions& options)
{
    // The ready, start and finish handshakes each expect answer 1. Start and finish are each sent
    // up to 51 times before giving up.
    if (Command(122).byte != 1)
        return "ready";
    bool started = false;
    for (int send = 0; send < 51 && !started; ++send)
        started = Command(80).byte == 1;
    if (!started)
        return "start";
    // Image bytes past the last whole 8-byte block are not sent.
    const std::uint32_t blocks = static_cast<std::uint32_t>(image.size() / 8);
    for (std::uint32_t block = 1; block <= blocks && block <= options.stopAfterBlocks; ++block)
    {
        // An 11-byte frame: start byte 112, the block number modulo 256 (block 257 sends 1), eight
        // image bytes, then their sum modulo 256 (bytes summing to 300 give 44). tamper runs after
        // the checksum, so it can break either the data or the checksum.
        std::vector<std::uint8_t> frame{112, static_cast<std::uint8_t>(block % 256)};
        unsigned sum = 0;
        for (std::size_t i = 0; i < 8; ++i)
        {
            const std::uint8_t byte = image[(block - 1) * 8 + i];
            frame.push_back(byte);
            sum += byte;
        }
        frame.push_back(static_cast<std::uint8_t>(sum % 256));
        if (options.tamper)
            options.tamper(block, frame);
        for (const std::uint8_t byte : frame)
        {
            if (Data(byte) != platform::kStatusSuccess)
                return "data";
        }
        // Answers 1, 2 and 8 accept the frame, and 255 means busy and is polled again. busy counts
        // 0 to 50, so the 51st busy answer in a row fails as "status", as does any other answer.
        for (int busy = 0;; ++busy)
        {
            const std::uint8_t answer = Command(126).byte;
            if (answer == 1 || answer == 2 || answer == 8)
                break;
            if (answer != 255 || busy >= 50)
                return "status";
        }
    }
    bool finished = false;
    for (int send = 0; send < 51 && !finished; ++send)
        finished = Command(113).byte == 1;
    if (!finished)
        return "finish";
    // The statuses of the closing bytes are ignored, so a DAC that drops off during them still
    // yields "".
    for (std::uint32_t i = 0; i < options.closingBytes; ++i)
        Data(81);
    return "";
}
