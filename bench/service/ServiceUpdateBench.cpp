// One firmware update in real time through the simulator service: the command and data bytes
// travel as custom messages over the socket, paced with real pauses exactly as the update
// engine paces them (34.02 s of pauses in all), while a second thread reads the DAC's status
// every 100 ms as the polling thread does. Prints the wall time and its ratio to the pauses.

#include "ServiceBenchRig.h"
#include "platform/Sleeper.h"
#include "sim/FirmwareImage.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace
{
ObjectHandle g_connection = 0;
double g_callSeconds = 0;

std::uint8_t Send(std::uint32_t type, std::uint8_t byte)
{
    std::uint8_t request[516] = {};
    std::uint8_t reply[516] = {};
    std::memcpy(request, &type, 4);
    request[4] = byte;
    std::size_t size = sizeof(reply);
    const auto start = Clock::now();
    const Status status = ConnectCallMethod(g_connection, 29, nullptr, 0, request, sizeof(request),
                                            nullptr, nullptr, reply, &size);
    g_callSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    return status == kStatusSuccess ? reply[4] : 0;
}
} // namespace

int main()
{
    ServiceBenchRig rig;
    if (!rig.Open())
        return 1;
    g_connection = rig.Connection();

    const std::shared_ptr<Sleeper> sleeper = Sleeper::Real();
    std::atomic<bool> polling{true};
    std::thread poller(
        [&]
        {
            while (polling)
            {
                std::uint8_t info[16];
                std::size_t size = sizeof(info);
                ConnectCallMethod(g_connection, 6, nullptr, 0, nullptr, 0, nullptr, nullptr, info,
                                  &size);
                sleeper->Sleep(100);
            }
        });

    const std::vector<std::uint8_t> image = sim::MakeFirmwareImage(0x15);
    long pausesMs = 0;
    auto pause = [&](int ms)
    {
        pausesMs += ms;
        sleeper->Sleep(ms);
    };
    const char* failure = nullptr;
    const auto start = Clock::now();
    if (Send(402, 122) != 1)
        failure = "ready";
    pause(500);
    if (failure == nullptr && Send(402, 80) != 1)
        failure = "start";
    pause(100);
    std::size_t count = 0;
    for (std::size_t block = 1; failure == nullptr && block <= sim::kFirmwareBlockCount; ++block)
    {
        Send(401, 112);
        Send(401, static_cast<std::uint8_t>(block % 256));
        std::uint8_t checksum = 0;
        for (std::size_t i = 0; i < sim::kFirmwareBlockSize; ++i)
        {
            const std::uint8_t byte = image[count + i];
            checksum = static_cast<std::uint8_t>(checksum + byte);
            Send(401, byte);
        }
        const std::size_t next = count + sim::kFirmwareBlockSize;
        if (next >= sim::kFirmwareImageSize)
            pause(30);
        Send(401, checksum);
        if (next % 32 == 0 && next < sim::kFirmwareImageSize)
            pause(30);
        const std::uint8_t answer = Send(402, 126);
        if (answer != 1 && answer != 2 && answer != 8)
            failure = "status poll";
        count = next;
    }
    pause(100);
    if (failure == nullptr && Send(402, 113) != 1)
        failure = "finish";
    pause(100);
    Send(401, 81);
    for (int i = 0; i < 10; ++i)
    {
        pause(50);
        Send(401, 81);
    }
    pause(2000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    polling = false;
    poller.join();

    const sim::DacStatus status = *rig.Kernel().GetStatus(rig.Dac());
    std::printf("update %s, DAC outcome: %s\n", failure ? failure : "sent",
                ToString(status.lastOutcome));
    std::printf("pauses %.2f s, wall time %.3f s, ratio %.4f (goal <= 1.04)\n", pausesMs / 1000.0,
                wall, wall / (pausesMs / 1000.0));
    std::printf("of which in %d custom calls %.3f s (%.1f us each), pauses overshooting %.3f s\n",
                static_cast<int>(4096 * 12 + 2 + 1 + 11), g_callSeconds,
                g_callSeconds * 1e6 / (4096 * 12 + 14), wall - pausesMs / 1000.0 - g_callSeconds);
    return failure == nullptr ? 0 : 1;
}
