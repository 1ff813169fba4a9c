#pragma once

#include "sim/SimKernel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Talks to a simulated kernel through its backend interface, the way the driver-service
// layer does, without the layer in between.
class SimClient
{
public:
    // Opens a connection to the plugged DAC with the given serial (the first one when empty).
    explicit SimClient(sim::SimKernel& kernel, const std::string& serial = {});
    ~SimClient();

    bool IsOpen() const { return m_connection != 0; }
    platform::Status OpenStatus() const { return m_openStatus; }

    platform::CallMethodReply Call(std::uint32_t selector, std::vector<std::uint64_t> scalars = {},
                                   std::vector<std::uint8_t> structure = {},
                                   std::uint32_t scalarCapacity = 0,
                                   std::uint64_t structureCapacity = 0);
    // A custom message (selector 29) of 516 bytes with body byte 0.
    platform::CallMethodReply Message(std::uint32_t type, std::uint8_t byte0,
                                      std::uint64_t capacity = 516);

    struct Answer
    {
        platform::Status status = platform::kStatusSuccess;
        std::uint8_t byte = 0;
    };
    Answer Command(std::uint8_t code);        // message 402
    platform::Status Data(std::uint8_t byte); // message 401

    // The engine's update sequence without its pauses. tamper may change a block's 11-byte
    // frame before it is sent. Returns "" on success or the step that failed ("ready",
    // "start", "status", "finish", "data").
    struct UpdateOptions
    {
        std::function<void(std::uint32_t block, std::vector<std::uint8_t>& frame)> tamper;
        std::uint32_t stopAfterBlocks = 0xFFFFFFFF; // skip the remaining frames
        std::uint32_t closingBytes = 11;
    };
    std::string SendUpdate(const std::vector<std::uint8_t>& image, const UpdateOptions& options);
    std::string SendUpdate(const std::vector<std::uint8_t>& image)
    {
        return SendUpdate(image, UpdateOptions{});
    }

private:
    sim::SimKernel& m_kernel;
    platform::BackendId m_connection = 0;
    platform::Status m_openStatus = platform::kStatusSuccess;
};
