/*
 * Tests the simulated kernel directly through SimClient, without any layer above it. The tests
 * check the exact call shape each selector accepts, the driver info, status and DAC command
 * answers, and the registry tree with its property overrides. They also cover injected faults, the
 * call log and sink, the call hook, and calls from several threads while the DAC is plugged and
 * unplugged. Word and MessageBytes read and build the raw byte layouts that these checks compare
 * against.
 */
#include "SimClient.h"

#include "sim/SimKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using platform::kStatusBadArgument;
using platform::kStatusNoDevice;
using platform::kStatusSuccess;
using platform::kStatusUnsupported;

namespace
{
// Reads four bytes at offset in host byte order. The caller must keep offset + 4 within the
// vector.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Builds a custom message body of any size, so the tests can send lengths the kernel must refuse.
// With size 3 only three bytes of the type are copied and byte 4 does not exist, so byte0 is
// dropped.
std::vector<std::uint8_t> MessageBytes(std::uint32_t type, std::uint8_t byte0,
                                       std::size_t size = 516)
{
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &type, std::min<std::size_t>(4, size));
    if (size > 4)
        bytes[4] = byte0;
    return bytes;
}

// A well-formed call of each selector: scalars in, structure in, scalar and structure
// capacities out.
struct ShapeCase
{
    std::uint32_t selector;
    std::vector<std::uint64_t> scalars;
    std::size_t structureIn;
    std::uint32_t scalarsOut;
    std::size_t structureOut;
};

// One row per selector that accepts calls. For example, {5, {1}, 0, 0, 1518} means one scalar in,
// no structure in, no scalar out and 1518 structure bytes out. Selector 29 is absent and its
// bodies are checked separately below.
const ShapeCase kShapes[] = {
    {0, {8}, 0, 0, 0},     {1, {}, 0, 0, 0},      {2, {}, 0, 0, 24},           {3, {}, 0, 0, 68},
    {4, {}, 52, 0, 0},     {5, {1}, 0, 0, 1518},  {6, {}, 0, 0, 16},           {7, {}, 0, 0, 90},
    {8, {}, 0, 1, 0},      {9, {32}, 0, 0, 0},    {10, {0}, 0, 0, 12},         {11, {0}, 0, 0, 8},
    {12, {0, 1}, 0, 0, 4}, {13, {0, 1}, 4, 0, 0}, {14, {}, 0, 0, 16},          {15, {}, 16, 0, 16},
    {16, {}, 16, 0, 16},   {17, {}, 16, 0, 0},    {18, {}, 24, 0, 24},         {19, {}, 24, 0, 0},
    {20, {}, 0, 1, 0},     {21, {1}, 0, 0, 0},    {28, {1, 2822400}, 0, 0, 0}, {30, {}, 0, 1, 0},
};
} // namespace

TEST(SimKernel, EverySelectorAnswersItsShapeAndRefusesOthers)
{
    sim::SimKernel kernel;
    kernel.PlugNew();
    SimClient client(kernel);
    ASSERT_TRUE(client.IsOpen());
    for (const ShapeCase& c : kShapes)
    {
        SCOPED_TRACE("selector " + std::to_string(c.selector));
        const std::vector<std::uint8_t> in(c.structureIn, 0);
        const auto good = client.Call(c.selector, c.scalars, in, c.scalarsOut, c.structureOut);
        EXPECT_EQ(good.status, kStatusSuccess);
        EXPECT_EQ(good.scalarOutput.size(), c.scalarsOut);
        // For selector 14 only the status and the scalar count are checked, not the size of the
        // structure output.
        if (c.selector != 14)
        {
            EXPECT_EQ(good.structureOutput.size(), c.structureOut);
        }

        // One scalar more than the selector takes is refused with BadArgument, not ignored.
        auto more = c.scalars;
        more.push_back(0);
        EXPECT_EQ(client.Call(c.selector, more, in, c.scalarsOut, c.structureOut).status,
                  kStatusBadArgument);
        // Selectors that take no scalars have no shorter list to try.
        if (!c.scalars.empty())
        {
            auto fewer = c.scalars;
            fewer.pop_back();
            EXPECT_EQ(client.Call(c.selector, fewer, in, c.scalarsOut, c.structureOut).status,
                      kStatusBadArgument);
        }
        // A structure one byte longer than expected is refused. For selectors that take no
        // structure, this sends a single byte.
        const std::vector<std::uint8_t> odd(c.structureIn + 1, 0);
        EXPECT_EQ(client.Call(c.selector, c.scalars, odd, c.scalarsOut, c.structureOut).status,
                  kStatusBadArgument);
        // Offering one byte less structure capacity than the reply needs is refused, not
        // truncated.
        if (c.structureOut > 0)
        {
            EXPECT_EQ(
                client.Call(c.selector, c.scalars, in, c.scalarsOut, c.structureOut - 1).status,
                kStatusBadArgument);
        }
        // A selector with scalar output refuses a call that offers no room for it.
        if (c.scalarsOut > 0)
        {
            EXPECT_EQ(client.Call(c.selector, c.scalars, in, 0, c.structureOut).status,
                      kStatusBadArgument);
        }
    }
    // Selectors missing from the table answer Unsupported, while a known selector with a wrong
    // shape answers BadArgument.
    for (std::uint32_t selector : {22u, 23u, 27u, 31u, 1000u})
        EXPECT_EQ(client.Call(selector).status, kStatusUnsupported) << selector;

    // Values the driver refuses.
    EXPECT_EQ(client.Call(9, {0}).status, kStatusBadArgument);
    EXPECT_EQ(client.Call(21, {2}).status, kStatusBadArgument);
    EXPECT_EQ(client.Call(28, {2, 48000}).status, kStatusBadArgument);
    EXPECT_EQ(client.Call(28, {0, 12345}).status, kStatusBadArgument);
    // A 516-byte body is the only length accepted; 3 and 517 bytes are both refused. An unknown
    // message type is refused as well.
    EXPECT_EQ(client.Call(29, {}, MessageBytes(402, 98, 3), 0, 516).status, kStatusBadArgument);
    EXPECT_EQ(client.Call(29, {}, MessageBytes(402, 98, 517), 0, 516).status, kStatusBadArgument);
    EXPECT_EQ(client.Message(999, 0).status, kStatusBadArgument);
}

TEST(SimKernel, DriverInfoStatusRateAndDacCommands)
{
    sim::SimKernel kernel;
    sim::DacConfig config;
    config.memberId = 2;
    const sim::DacId dac = kernel.PlugNew(config);
    SimClient client(kernel);

    // By default word 0 is 0 and word 4 is at least 80. SetDriverInfo's six values then appear as
    // six 4-byte words, so the sixth value, 3, is read at offset 20.
    auto info = client.Call(2, {}, {}, 0, 24).structureOutput;
    EXPECT_EQ(Word(info, 0), 0u);
    EXPECT_GE(Word(info, 4), 80u);
    kernel.SetDriverInfo(dac, {1, 79, 0, 0, 0, 3});
    info = client.Call(2, {}, {}, 0, 24).structureOutput;
    EXPECT_EQ(Word(info, 0), 1u);
    EXPECT_EQ(Word(info, 4), 79u);
    EXPECT_EQ(Word(info, 20), 3u);

    // Word 0 follows SetStreamingStatus. Word 4 reads 44100 until selector 28 replaces it with the
    // second scalar of that call.
    kernel.SetStreamingStatus(dac, 7);
    auto status = client.Call(6, {}, {}, 0, 16).structureOutput;
    EXPECT_EQ(Word(status, 0), 7u);
    EXPECT_EQ(Word(status, 4), 44100u);
    ASSERT_EQ(client.Call(28, {1, 5644800}).status, kStatusSuccess);
    EXPECT_EQ(Word(client.Call(6, {}, {}, 0, 16).structureOutput, 4), 5644800u);
    EXPECT_EQ(client.Command(87).byte, 1);

    // Command 87's answer follows the data byte sent last, 0 after 23 and 1 after 24.
    client.Data(23);
    EXPECT_EQ(client.Command(87).byte, 0);
    client.Data(24);
    EXPECT_EQ(client.Command(87).byte, 1);
    EXPECT_EQ(client.Command(88).byte, 2);
    EXPECT_EQ(client.Command(98).byte, 0x14);

    // The 404 reply echoes its type in word 0 and carries bytes 1, 0, 4 at offsets 4-6. A reply
    // length of 0 still succeeds but returns no structure.
    auto version = client.Message(404, 0);
    ASSERT_EQ(version.structureOutput.size(), 516u);
    EXPECT_EQ(Word(version.structureOutput, 0), 404u);
    EXPECT_EQ(version.structureOutput[4], 1);
    EXPECT_EQ(version.structureOutput[5], 0);
    EXPECT_EQ(version.structureOutput[6], 4);
    kernel.SetDriverVersionReplyLength(dac, 0);
    version = client.Message(404, 0);
    EXPECT_EQ(version.status, kStatusSuccess);
    EXPECT_TRUE(version.structureOutput.empty());

    // A custom reply never exceeds the capacity offered.
    EXPECT_EQ(client.Message(402, 98, 4).structureOutput.size(), 4u);
    // A capacity of 4 cuts the reply to 4 bytes, and a capacity of 0 yields none.
    EXPECT_TRUE(client.Message(401, 23, 0).structureOutput.empty());
}

TEST(SimKernel, RegistryShapesAndPropertyOverrides)
{
    sim::SimKernel kernel;
    sim::DacConfig config;
    // With two service ancestors, the second parent is the top of the tree and holds the USB
    // properties that the overrides change. A nullopt override removes the serial number.
    config.serviceAncestors = 2;
    config.propertyOverrides["idVendor"] = platform::PropertyValue::MakeString("3A7C");
    config.propertyOverrides["USB Serial Number"] = std::nullopt;
    const sim::DacId dac = kernel.PlugNew(config);

    const auto services = kernel.MatchServices({sim::SimKernel::kServiceClass}).services;
    ASSERT_EQ(services.size(), 1u);
    auto first = kernel.GetParentEntry({services[0], "IOService"});
    auto second = kernel.GetParentEntry({first.parent, "IOService"});
    ASSERT_EQ(second.status, kStatusSuccess);
    EXPECT_EQ(kernel.GetParentEntry({second.parent, "IOService"}).status, kStatusNoDevice);
    // Only the IOService plane is known; another plane name is refused with BadArgument rather
    // than reported as NoDevice.
    EXPECT_EQ(kernel.GetParentEntry({services[0], "IODeviceTree"}).status, kStatusBadArgument);

    const auto vendor = kernel.GetProperty({second.parent, "idVendor"}).value;
    ASSERT_TRUE(vendor);
    EXPECT_TRUE(vendor->IsString());
    EXPECT_FALSE(kernel.GetProperty({second.parent, "USB Serial Number"}).value);
    // SetUsbProperty works after plugging and may change a property's type, here from an absent
    // value to a number.
    kernel.SetUsbProperty(dac, "USB Serial Number", platform::PropertyValue::MakeNumber(42));
    EXPECT_TRUE(kernel.GetProperty({second.parent, "USB Serial Number"}).value->IsNumber());

    // Unplugged: gone from matching; its entries keep their properties but lose parents.
    kernel.Unplug(dac);
    EXPECT_TRUE(kernel.MatchServices({sim::SimKernel::kServiceClass}).services.empty());
    EXPECT_EQ(kernel.GetParentEntry({services[0], "IOService"}).status, kStatusNoDevice);
    EXPECT_TRUE(kernel.GetProperty({second.parent, "idProduct"}).value);
}

TEST(SimKernel, InjectedFaults)
{
    sim::SimKernel kernel;
    const sim::DacId dac = kernel.PlugNew();
    SimClient client(kernel);

    // Only the second call of selector 6 fails, with the given raw status; the calls before and
    // after it succeed.
    kernel.FailCall(dac, 6, 2, 0xe0001234);
    EXPECT_EQ(client.Call(6, {}, {}, 0, 16).status, kStatusSuccess);
    EXPECT_EQ(client.Call(6, {}, {}, 0, 16).status, static_cast<int>(0xe0001234));
    EXPECT_EQ(client.Call(6, {}, {}, 0, 16).status, kStatusSuccess);

    // The next two selector-29 calls fail whatever their message type, so the command and then the
    // data byte both fail before answers resume.
    kernel.FailNextCalls(dac, 29, 2);
    EXPECT_EQ(client.Command(98).status, platform::kStatusError);
    EXPECT_EQ(client.Data(23), platform::kStatusError);
    EXPECT_EQ(client.Command(98).byte, 0x14);

    // With repeat set, the script cycles, so the third call starts over at 0x14.
    kernel.ScriptCommandReplies(
        dac, 98, {sim::ScriptedReply::Answer(0x14), sim::ScriptedReply::Answer(0x15)}, true);
    EXPECT_EQ(client.Command(98).byte, 0x14);
    EXPECT_EQ(client.Command(98).byte, 0x15);
    EXPECT_EQ(client.Command(98).byte, 0x14);

    // Only one reply is oversized, to 600 bytes despite a capacity of 24; the next reply returns
    // to 24 bytes.
    kernel.ScriptOversizedReply(dac, 2, 600);
    EXPECT_EQ(client.Call(2, {}, {}, 0, 24).structureOutput.size(), 600u);
    EXPECT_EQ(client.Call(2, {}, {}, 0, 24).structureOutput.size(), 24u);

    // Only the next open fails, so the second client opens normally. MatchServices then fails once
    // with the status given.
    kernel.FailOperation(sim::KernelOperation::OpenService);
    EXPECT_EQ(SimClient(kernel).OpenStatus(), platform::kStatusError);
    EXPECT_TRUE(SimClient(kernel).IsOpen());
    kernel.FailOperation(sim::KernelOperation::MatchServices, 1, kStatusNoDevice);
    EXPECT_EQ(kernel.MatchServices({sim::SimKernel::kServiceClass}).status, kStatusNoDevice);

    kernel.FailNextCalls(dac, 6, 5);
    kernel.ScriptCommandReplies(dac, 98, {sim::ScriptedReply::Answer(0x20)}, true);
    // ClearFaults drops pending call failures and scripts alike, so both the status call and
    // command 98 answer normally again.
    kernel.ClearFaults();
    EXPECT_EQ(client.Call(6, {}, {}, 0, 16).status, kStatusSuccess);
    EXPECT_EQ(client.Command(98).byte, 0x14);
}

TEST(SimKernel, CallLogRecordsEveryCall)
{
    sim::SimKernel kernel;
    std::uint64_t now = 1000;
    // The clock advances by one on each read, so the five records carry 1000 through 1004, one
    // read per call.
    kernel.SetClock([&now] { return now++; });
    std::vector<sim::CallRecord> sunk;
    kernel.SetCallSink([&sunk](const sim::CallRecord& record) { sunk.push_back(record); });
    sim::DacConfig config;
    config.serial = "LOG-1";
    const sim::DacId dac = kernel.PlugNew(config);
    SimClient client(kernel);
    client.Call(0, {8});
    client.Command(98);
    client.Data(112);
    kernel.FailNextCalls(dac, 29, 1);
    client.Command(87);
    kernel.Unplug(dac);
    client.Call(6, {}, {}, 0, 16);

    const auto log = kernel.GetCallLog();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].timeMicros, 1000u);
    EXPECT_EQ(log[0].serial, "LOG-1");
    EXPECT_EQ(log[0].selector, 0u);
    // Only selector-29 records carry a message type; a failed call has no reply byte.
    EXPECT_FALSE(log[0].messageType);
    EXPECT_EQ(log[1].selector, 29u);
    EXPECT_EQ(log[1].messageType, 402u);
    EXPECT_EQ(log[1].bodyByte0, 98);
    EXPECT_EQ(log[1].replyByte0, 0x14);
    EXPECT_EQ(log[2].messageType, 401u);
    EXPECT_EQ(log[2].bodyByte0, 112);
    EXPECT_EQ(log[3].status, platform::kStatusError);
    EXPECT_FALSE(log[3].replyByte0);
    // A call made after the unplug is still recorded, with status NoDevice.
    EXPECT_EQ(log[4].status, kStatusNoDevice);
    EXPECT_EQ(log[4].timeMicros, 1004u);
    EXPECT_EQ(sunk.size(), 5u);

    // Lowering the limit keeps the newest records, so the last one left is still the 1004 record.
    kernel.SetCallLogLimit(2);
    EXPECT_EQ(kernel.GetCallLog().size(), 2u);
    EXPECT_EQ(kernel.GetCallLog()[1].timeMicros, 1004u);
    kernel.ClearCallLog();
    EXPECT_TRUE(kernel.GetCallLog().empty());
}

TEST(SimKernel, CallHookRunsWithoutKernelLockAndMayUnplug)
{
    sim::SimKernel kernel;
    const sim::DacId dac = kernel.PlugNew();
    SimClient held(kernel);
    SimClient other(kernel);

    // A call held in the hook does not stop calls on other threads.
    std::mutex mutex;
    std::condition_variable changed;
    bool inHook = false;
    bool release = false;
    // The hook blocks only selector 6 until release is set. The 10-second waits bound the test if
    // the signalling never arrives.
    kernel.SetCallHook(
        [&](const sim::CallContext& context)
        {
            if (context.selector != 6)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            inHook = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        });
    std::thread caller([&] { held.Call(6, {}, {}, 0, 16); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inHook; }));
    }
    // This command is answered while the other thread is held inside the hook, which shows the
    // hook runs outside the kernel's lock.
    EXPECT_EQ(other.Command(98).byte, 0x14);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    caller.join();

    std::vector<sim::CallContext> seen;
    // The hook unplugs the DAC before the call reaches it, so the call itself answers NoDevice,
    // and the context carries the DAC, message type and body byte.
    kernel.SetCallHook(
        [&](const sim::CallContext& context)
        {
            seen.push_back(context);
            kernel.Unplug(dac);
        });
    EXPECT_EQ(other.Command(122).status, kStatusNoDevice);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dac, dac);
    EXPECT_EQ(seen[0].messageType, 402u);
    EXPECT_EQ(seen[0].bodyByte0, 122);
    // The hook refers to seen and dac, which are destroyed before kernel.
    kernel.SetCallHook(nullptr);
}

TEST(SimKernel, CallsFromSeveralThreadsWhilePluggingAndUnplugging)
{
    sim::SimKernel kernel;
    const sim::DacId dac = kernel.PlugNew();
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    // Each worker opens a fresh client on every pass and makes up to 20 calls. Success and
    // NoDevice are the only statuses expected while the DAC is toggled.
    auto worker = [&](std::uint32_t selector)
    {
        while (!stop)
        {
            SimClient client(kernel);
            // A client opened while the DAC was unplugged is not open, so its pass ends at once.
            for (int i = 0; i < 20 && client.IsOpen(); ++i)
            {
                const auto status = selector == 29 ? client.Command(98).status
                                                   : client.Call(6, {}, {}, 0, 16).status;
                if (status != kStatusSuccess && status != kStatusNoDevice)
                    ++unexpected;
            }
        }
    };
    std::thread polling(worker, 6);
    std::thread commands(worker, 29);
    std::thread queue(
        [&]
        {
            while (!stop)
                kernel.PushQueueEntries(dac, {sim::SimKernel::QueueEntry(300)});
        });
    // The main thread toggles the plug 200 times while the three threads run, and ends with the
    // DAC plugged.
    for (int i = 0; i < 200; ++i)
    {
        kernel.Unplug(dac);
        kernel.Plug(dac);
    }
    stop = true;
    polling.join();
    commands.join();
    queue.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_TRUE(kernel.GetStatus(dac)->plugged);
}
