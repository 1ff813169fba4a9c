/*
 * Tests VavoduDevice against the simulated kernel of SimDriverFixture. Each test plugs a DAC,
 * opens it through driver discovery with OpenOne and clears the kernel call log. It then checks
 * the selectors the device sends, the codes it returns and the queue callbacks it delivers.
 * AllOperations pairs each public call with the selector expected in the log, so one table drives
 * the success, not-open and shape checks. RecordingDeviceCallback stores every queue callback
 * together with its thread, and Pump runs the fixture loop where queued entries are handled.
 * Faults and oversized replies are scripted on the kernel before the call they are meant to hit.
 */
#include "SimDriverFixture.h"

#include "device/VavoduDeviceCallbackInterface.h"
#include "platform/DriverServices.h"
#include "platform/ObjectTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Operation = std::function<int(VavoduDevice&)>;

// Pairs a call with the one selector it is expected to send, so a table of these serves both the
// logged-selector check and the error-code checks.
struct NamedOperation
{
    const char* name;
    std::uint32_t selector;
    Operation run;
};

// Every call of the method table, with well-formed arguments.
std::vector<NamedOperation> AllOperations()
{
    // The buffers are static so that the captureless lambdas below can name them and so that they
    // outlive the returned vector. Every run of an operation shares them, so any input that a call
    // writes back is reset inside its lambda.
    static tagGenericDriverInfo info;
    static tagVAVODU_MidiSetupInformation midiSetup;
    static tagVAVODU_MidiMsg midi;
    static tagVavoduStatsDevice statistics;
    static tagVAVODU_StatusInfo status;
    static tagVAVODU_DeviceProperties properties;
    static unsigned int scalar;
    static tagVAVODU_SpdifInStatusInfo spdifIn;
    static tagVAVODU_SpdifOutStatusInfo spdifOut;
    static tagVAVODU_SpdifPassThrough passThrough;
    static std::array<tagVAVODU_PinAddress, 4> pins;
    static unsigned int pinCount;
    static std::array<tagVAVODU_PinSignalLevel, 3> levels;
    static std::array<tagVAVODU_MixerOutputVolume, 3> volumes;
    static std::array<tagVAVODU_MixerConnection, 3> connections;
    static tagVAVODU_Message request;
    static tagVAVODU_Message reply;
    static unsigned int replyLength;
    return {
        {"ClientOpen", 0, [](VavoduDevice& d) { return d.ClientOpen(8); }},
        {"ClientClose", 1, [](VavoduDevice& d) { return d.ClientClose(); }},
        {"GetDriverInfo", 2, [](VavoduDevice& d) { return d.GetDriverInfo(info); }},
        {"GetMidiSetupInfo", 3, [](VavoduDevice& d) { return d.GetMidiSetupInfo(midiSetup); }},
        {"SendMidiMsg", 4, [](VavoduDevice& d) { return d.SendMidiMsg(midi); }},
        {"QueryStatistics", 5, [](VavoduDevice& d) { return d.QueryStatistics(statistics, true); }},
        {"GetStatusInfo", 6, [](VavoduDevice& d) { return d.GetStatusInfo(status); }},
        {"GetDeviceProperties", 7,
         [](VavoduDevice& d) { return d.GetDeviceProperties(properties); }},
        {"GetSampleOffset", 8, [](VavoduDevice& d) { return d.GetSampleOffset(&scalar); }},
        {"SetSampleOffset", 9, [](VavoduDevice& d) { return d.SetSampleOffset(64); }},
        {"GetSpdifInStatus", 10, [](VavoduDevice& d) { return d.GetSpdifInStatus(0, spdifIn); }},
        {"GetSpdifOutStatus", 11, [](VavoduDevice& d) { return d.GetSpdifOutStatus(1, spdifOut); }},
        {"GetSpdifPassTrough", 12,
         [](VavoduDevice& d) { return d.GetSpdifPassTrough(0, 1, passThrough); }},
        {"SetSpdifPassTrough", 13,
         [](VavoduDevice& d) { return d.SetSpdifPassTrough(0, 1, passThrough); }},
        {"GetPinList", 14,
         [](VavoduDevice& d)
         {
             // GetPinList writes the returned count back through pinCount, so it is reset to the
             // array's 4 elements before each run. Otherwise a later run would offer whatever
             // count the earlier one left.
             pinCount = static_cast<unsigned int>(pins.size());
             return d.GetPinList(pins.data(), &pinCount);
         }},
        {"GetPinLevels", 15, [](VavoduDevice& d) { return d.GetPinLevels(levels.data(), 3); }},
        {"GetMixerOutputVolumes", 16,
         [](VavoduDevice& d) { return d.GetMixerOutputVolumes(volumes.data(), 3); }},
        {"SetMixerOutputVolumes", 17,
         [](VavoduDevice& d) { return d.SetMixerOutputVolumes(volumes.data(), 3); }},
        {"GetMixerConnections", 18,
         [](VavoduDevice& d) { return d.GetMixerConnections(connections.data(), 3); }},
        {"SetMixerConnections", 19,
         [](VavoduDevice& d) { return d.SetMixerConnections(connections.data(), 3); }},
        {"GetMixerBypassVolume", 20,
         [](VavoduDevice& d) { return d.GetMixerBypassVolume(&scalar); }},
        {"SetMixerBypassVolume", 21, [](VavoduDevice& d) { return d.SetMixerBypassVolume(1); }},
        {"SetSignalStatus", 28,
         [](VavoduDevice& d) { return d.SetSignalStatus(kVavoduSignalStatusPcm, 48000); }},
        {"CustomCommand", 29,
         [](VavoduDevice& d)
         {
             // CustomCommand stores the returned length into replyLength, so both request and
             // replyLength are reset on each run. Without this, a smaller length left from an
             // earlier run would shrink the capacity offered next time.
             std::memset(&request, 0, sizeof(request));
             SetMessageType(kVavoduMessageQueryDevice, &request);
             SetMessageBody(static_cast<unsigned char>(98), &request);
             replyLength = sizeof(reply);
             return d.CustomCommand(&request, &reply, sizeof(request), &replyLength);
         }},
    };
}

// One delivered callback: its name, the MIDI bytes if there are any, and the thread it ran on,
// which the queue tests compare with the loop's thread.
struct QueueEvent
{
    std::string what;
    std::vector<unsigned char> midi;
    std::thread::id thread;
};

class RecordingDeviceCallback : public VavoduDeviceCallbackInterface
{
public:
    // Copies the bytes so the test can compare them after the callback has returned.
    void OnMidiReceived(unsigned char* data, unsigned int length) override
    {
        events.push_back(
            {"midi", std::vector<unsigned char>(data, data + length), std::this_thread::get_id()});
    }
    void OnMixerConfigurationChanged() override { Add("config"); }
    void OnMixerOutputVolumeChanged() override { Add("volume"); }
    void OnMixerConnectionsChanged() override { Add("connections"); }

    // Names come in delivery order, and the queue tests compare whole sequences, so the order
    // matters.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const QueueEvent& event : events)
            names.push_back(event.what);
        return names;
    }
    std::vector<QueueEvent> events;

private:
    void Add(const char* what) { events.push_back({what, {}, std::this_thread::get_id()}); }
};

class VavoduDeviceTest : public SimDriverFixture
{
protected:
    // One DAC plugged and listed, opened through discovery.
    VavoduDeviceList::DevicePtr OpenOne(const sim::DacConfig& config = Dac("SN-1"))
    {
        // The DAC is plugged before OpenDriver so that discovery at open finds it. EXPECT is used
        // rather than ASSERT because gtest's ASSERT macros only compile in functions returning
        // void. The call log is cleared last so the open handshake's selectors do not appear in
        // the test's own checks.
        m_dac = m_kernel->PlugNew(config);
        EXPECT_EQ(OpenDriver(), 0);
        auto device = Lookup(config);
        EXPECT_NE(device, nullptr);
        m_kernel->ClearCallLog();
        return device;
    }

    // Builds one bare queue entry per kind, in the given order, ready for PushQueueEntries.
    std::vector<std::vector<std::uint8_t>> Entries(std::initializer_list<std::uint32_t> kinds)
    {
        std::vector<std::vector<std::uint8_t>> entries;
        for (const std::uint32_t kind : kinds)
            entries.push_back(sim::SimKernel::QueueEntry(kind));
        return entries;
    }

    // Set by OpenOne and used to aim faults, scripted replies and queue entries at that DAC.
    sim::DacId m_dac = 0;
};
} // namespace

TEST_F(VavoduDeviceTest, HandshakeAcceptsOnlyWordZeroZeroAndWordOneFromEighty)
{
    struct Case
    {
        std::uint32_t word0;
        std::uint32_t word1;
        int expected;
    };
    // Accepted means word0 is 0 and word1 is at least 80, compared unsigned, so 0xFFFFFFFF passes
    // while 79 and 0 fail. A nonzero word0 fails whatever word1 is.
    const Case cases[] = {
        {0, 80, 0},
        {0, 0xFFFFFFFFu, 0}, // compared unsigned
        {0, 79, kVavoduReturnDriverInfoRejected},
        {0, 0, kVavoduReturnDriverInfoRejected},
        {1, 80, kVavoduReturnDriverInfoRejected},
        {1, 200, kVavoduReturnDriverInfoRejected},
    };
    ASSERT_EQ(OpenDriver(), 0);
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "word0 " << c.word0 << " word1 " << c.word1);
        const bool accepted = c.expected == 0;
        // Each case plugs a DAC with its own serial, so a device left over from the previous case
        // cannot be found in its place.
        sim::DacConfig config = Dac("HS-" + std::to_string(n++));
        config.driverInfo = {c.word0, c.word1, 0, 0, 0, 0};
        m_kernel->ClearCallLog();
        const sim::DacId dac = m_kernel->PlugNew(config);
        Pump();

        // Discovery lists the device either way; a refused one is closed after the
        // client-close call.
        const auto device = Lookup(config);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->IsOpen(), accepted);
        // In the AllOperations table, selectors 0, 2 and 1 are ClientOpen, GetDriverInfo and
        // ClientClose. A refused handshake therefore ends with a close and leaves 0 open
        // connections, while an accepted one keeps its single connection.
        const std::vector<std::uint32_t> expected =
            accepted ? std::vector<std::uint32_t>{0, 2} : std::vector<std::uint32_t>{0, 2, 1};
        EXPECT_EQ(Selectors(), expected);
        EXPECT_EQ(m_kernel->GetStatus(dac)->openConnections, accepted ? 1 : 0);

        // The status code of Open itself.
        const platform::ObjectHandle service = FirstService();
        // A second VavoduDevice on the same service checks the code Open itself returns. Its Close
        // returns 0 whether or not the open succeeded.
        VavoduDevice probe(m_driver, IdOf(config), std::nullopt, std::nullopt);
        EXPECT_EQ(probe.Open(service, 8), c.expected);
        EXPECT_EQ(probe.IsOpen(), accepted);
        EXPECT_EQ(probe.Close(), 0);
        platform::ObjectRelease(service);

        m_kernel->Unplug(dac);
        Pump();
        EXPECT_EQ(Lookup(config), nullptr);
    }
}

TEST_F(VavoduDeviceTest, OpenFailuresLeaveNothingOpen)
{
    struct Case
    {
        const char* name;
        std::function<void(sim::SimKernel&, sim::DacId)> fault;
        int expected;
        std::vector<std::uint32_t> calls;
    };
    // Each fault hits one step of Open. The calls field lists the selectors logged: nothing when
    // opening the service fails, and ClientClose (1) on the later failures, even where ClientOpen
    // was never sent.
    const Case cases[] = {
        {"service open",
         [](sim::SimKernel& k, sim::DacId)
         { k.FailOperation(sim::KernelOperation::OpenService, 1, kVavoduReturnError); },
         kVavoduReturnError,
         {}},
        {"queue port",
         [](sim::SimKernel& k, sim::DacId) { k.FailOperation(sim::KernelOperation::AllocatePort); },
         kVavoduReturnError,
         {1}},
        {"notification port",
         [](sim::SimKernel& k, sim::DacId) {
             k.FailOperation(sim::KernelOperation::SetNotificationPort, 1,
                             platform::kStatusNoMemory);
         },
         platform::kStatusNoMemory,
         {1}},
        {"map queue",
         [](sim::SimKernel& k, sim::DacId)
         { k.FailOperation(sim::KernelOperation::MapMemory, 1, platform::kStatusNoMemory); },
         platform::kStatusNoMemory,
         {1}},
        {"client open",
         [](sim::SimKernel& k, sim::DacId dac)
         { k.FailCall(dac, 0, 1, platform::kStatusNoDevice); },
         platform::kStatusNoDevice,
         {0, 1}},
        {"driver info",
         [](sim::SimKernel& k, sim::DacId dac)
         { k.FailCall(dac, 2, 1, platform::kStatusNoDevice); },
         platform::kStatusNoDevice,
         {0, 2, 1}},
    };
    // The baseline is taken with OpenOne's device open, so each failed probe must leave
    // connections, ports and mapped queues exactly at that level.
    OpenOne();
    const auto baseline = platform::ObjectTable::Instance().GetCounts();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const platform::ObjectHandle service = FirstService();
        VavoduDevice probe(m_driver, IdOf(Dac("SN-1")), std::nullopt, std::nullopt);
        m_kernel->ClearCallLog();
        c.fault(*m_kernel, m_dac);
        EXPECT_EQ(probe.Open(service, 8), c.expected);
        EXPECT_FALSE(probe.IsOpen());
        EXPECT_EQ(Selectors(), c.calls);
        platform::ObjectRelease(service);
        const auto counts = platform::ObjectTable::Instance().GetCounts();
        EXPECT_EQ(counts.connections, baseline.connections);
        EXPECT_EQ(counts.ports, baseline.ports);
        EXPECT_EQ(counts.mappedQueues, baseline.mappedQueues);
        // Faults are cleared per case so that only one step fails at a time.
        m_kernel->ClearFaults();
    }
    // A zero service handle with an empty id fails with the generic error.
    EXPECT_EQ(VavoduDevice(m_driver, {}, std::nullopt, std::nullopt).Open(0, 8),
              kVavoduReturnError);
}

TEST_F(VavoduDeviceTest, EveryOperationReachesTheDriverWithItsShape)
{
    const auto device = OpenOne();
    for (const NamedOperation& operation : AllOperations())
    {
        // The log is cleared per operation, so each must succeed and send exactly its one
        // selector.
        m_kernel->ClearCallLog();
        EXPECT_EQ(operation.run(*device), 0) << operation.name;
        EXPECT_EQ(Selectors(), std::vector<std::uint32_t>{operation.selector}) << operation.name;
    }
}

TEST_F(VavoduDeviceTest, WithoutConnectionEveryOperationFailsWithoutACall)
{
    OpenOne();
    // neverOpened has never had a connection, while closed is the listed device after Close, so
    // both ways of lacking a connection are checked.
    VavoduDevice neverOpened(m_driver, IdOf(Dac("SN-1")), std::string("VUXA"), std::nullopt);
    const auto closed = Lookup(Dac("SN-1"));
    EXPECT_EQ(closed->Close(), 0);
    m_kernel->ClearCallLog();

    for (VavoduDevice* device : {&neverOpened, closed.get()})
    {
        EXPECT_FALSE(device->IsOpen());
        for (const NamedOperation& operation : AllOperations())
            EXPECT_EQ(operation.run(*device), kVavoduReturnNotOpen) << operation.name;
        EXPECT_EQ(device->Close(), 0) << "closing again finds nothing to undo";
    }
    // Neither device may have sent anything, not even when Close was called twice.
    EXPECT_TRUE(m_kernel->GetCallLog().empty());
}

TEST_F(VavoduDeviceTest, ArgumentChecksFailBeforeAnyCall)
{
    const auto device = OpenOne();
    tagVAVODU_PinAddress pins[2];
    tagVAVODU_Message message{};
    unsigned int capacity = 4;
    // Each of these must fail with kVavoduReturnBadArgument before any call is sent: a sample
    // offset of 0, a bypass volume of 2, and null output, count, request or reply pointers.
    const NamedOperation rejected[] = {
        {"SetSampleOffset(0)", 9, [](VavoduDevice& d) { return d.SetSampleOffset(0); }},
        {"SetMixerBypassVolume(2)", 21, [](VavoduDevice& d) { return d.SetMixerBypassVolume(2); }},
        {"GetSampleOffset(null)", 8, [](VavoduDevice& d) { return d.GetSampleOffset(nullptr); }},
        {"GetMixerBypassVolume(null)", 20,
         [](VavoduDevice& d) { return d.GetMixerBypassVolume(nullptr); }},
        {"GetPinList(count null)", 14,
         [&](VavoduDevice& d) { return d.GetPinList(pins, nullptr); }},
        {"GetPinLevels(null, 2)", 15, [](VavoduDevice& d) { return d.GetPinLevels(nullptr, 2); }},
        {"CustomCommand(null request)", 29,
         [&](VavoduDevice& d) { return d.CustomCommand(nullptr, &message, 516, &capacity); }},
        {"CustomCommand(null reply)", 29,
         [&](VavoduDevice& d) { return d.CustomCommand(&message, nullptr, 516, &capacity); }},
    };
    for (const NamedOperation& operation : rejected)
        EXPECT_EQ(operation.run(*device), kVavoduReturnBadArgument) << operation.name;
    EXPECT_TRUE(m_kernel->GetCallLog().empty());

    // The accepted neighbours do reach the driver, and results keep the low 32 bits.
    unsigned int value = 0;
    // The neighbouring values, offset 1 and bypass volume 1, are accepted and read back unchanged,
    // and the log shows selectors 9, 8, 21, 20 in call order.
    EXPECT_EQ(device->SetSampleOffset(1), 0);
    EXPECT_EQ(device->GetSampleOffset(&value), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(device->SetMixerBypassVolume(1), 0);
    EXPECT_EQ(device->GetMixerBypassVolume(&value), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(Selectors(), (std::vector<std::uint32_t>{9, 8, 21, 20}));
}

TEST_F(VavoduDeviceTest, ReplyLengthsComeBackToTheCaller)
{
    const auto device = OpenOne();

    // Pin list: capacity in elements, returned length in elements.
    tagVAVODU_PinAddress pins[10];
    // The simulated DAC reports 4 pins. With room for 10 the count comes back as 4, and the last
    // pin's first 4 bytes hold 4. With room for 2 it comes back as 2.
    unsigned int count = 10;
    EXPECT_EQ(device->GetPinList(pins, &count), 0);
    EXPECT_EQ(count, 4u);
    unsigned int pin = 0;
    std::memcpy(&pin, &pins[3], 4);
    EXPECT_EQ(pin, 4u);
    count = 2;
    EXPECT_EQ(device->GetPinList(pins, &count), 0);
    EXPECT_EQ(count, 2u);

    // Custom command: the firmware answer in reply byte 0, the returned length stored back.
    tagVAVODU_Message request{};
    tagVAVODU_Message reply{};
    SetMessageType(kVavoduMessageQueryDevice, &request);
    SetMessageBody(static_cast<unsigned char>(98), &request);
    // The whole message is offered as capacity, and the returned length, 516, is stored back over
    // it.
    unsigned int replyLength = sizeof(reply);
    EXPECT_EQ(device->CustomCommand(&request, &reply, sizeof(request), &replyLength), 0);
    EXPECT_EQ(replyLength, 516u);
    unsigned char answer = 0;
    GetMessageBody(&reply, &answer);
    EXPECT_EQ(answer, sim::DacConfig{}.firmwareVersion);

    // Without a length pointer the capacity offered is 0: the call is made, nothing returns.
    std::memset(&reply, 0x5A, sizeof(reply));
    EXPECT_EQ(device->CustomCommand(&request, &reply, sizeof(request), nullptr), 0);
    EXPECT_EQ(reply.mBody[0], 0x5A);

    // Statistics that do not come back whole are reported as such.
    tagVavoduStatsDevice statistics;
    EXPECT_EQ(device->QueryStatistics(statistics, false), 0);
    // From here selector 5 answers with 100 bytes, and QueryStatistics then returns
    // kVavoduReturnStatisticsSize instead of 0.
    m_kernel->ScriptOversizedReply(m_dac, 5, 100);
    EXPECT_EQ(device->QueryStatistics(statistics, false), kVavoduReturnStatisticsSize);
}

TEST_F(VavoduDeviceTest, AnOversizedReplyNeverOverrunsTheRecord)
{
    const auto device = OpenOne();
    // The guard sits right after the record in the same struct, so any write past the record would
    // change its 0x11 fill.
    struct
    {
        tagVAVODU_StatusInfo status;
        std::array<unsigned char, 64> guard;
    } block;
    block.guard.fill(0x11);
    m_kernel->ScriptOversizedReply(m_dac, 6, 4096);
    // Any nonzero code is enough for the oversized status reply.
    EXPECT_NE(device->GetStatusInfo(block.status), 0);
    for (const unsigned char b : block.guard)
        ASSERT_EQ(b, 0x11);

    struct
    {
        tagVAVODU_Message reply;
        std::array<unsigned char, 64> guard;
    } message;
    message.guard.fill(0x22);
    tagVAVODU_Message request{};
    SetMessageType(kVavoduMessageQueryDevice, &request);
    m_kernel->ScriptOversizedReply(m_dac, 29, 2048);
    unsigned int replyLength = sizeof(message.reply);
    // The return code is not checked here. What matters is that the returned length stays within
    // 516 and that the 0x22 guard is intact.
    device->CustomCommand(&request, &message.reply, sizeof(request), &replyLength);
    EXPECT_LE(replyLength, 516u);
    for (const unsigned char b : message.guard)
        ASSERT_EQ(b, 0x22);
}

TEST_F(VavoduDeviceTest, StatusAndRateChangeRoundTrip)
{
    const auto device = OpenOne();
    // The simulated DAC starts at 44100 Hz. SetSignalStatus with the DSD status and 2822400 must
    // then show up in the next GetStatusInfo.
    m_kernel->SetStreamingStatus(m_dac, 3);
    tagVAVODU_StatusInfo status{};
    EXPECT_EQ(device->GetStatusInfo(status), 0);
    EXPECT_EQ(status.mStreamingStatus, 3u);
    EXPECT_EQ(status.mSampleRate, 44100u);

    EXPECT_EQ(device->SetSignalStatus(kVavoduSignalStatusDsd, 2822400), 0);
    EXPECT_EQ(device->GetStatusInfo(status), 0);
    EXPECT_EQ(status.mSampleRate, 2822400u);
}

TEST_F(VavoduDeviceTest, QueueStopEntryLeavesTheRestForTheNextNotification)
{
    const auto device = OpenOne();
    RecordingDeviceCallback callback;
    device->SetCallbackInterface(&callback);

    // Nothing is delivered before Pump. Then 300 gives config and the entry of kind 100 ends the
    // drain, leaving 301 in the queue.
    ASSERT_EQ(m_kernel->PushQueueEntries(m_dac, Entries({300, 100, 301})), 1);
    EXPECT_TRUE(callback.events.empty()) << "entries are handled on the run loop only";
    Pump();
    EXPECT_EQ(callback.Names(), std::vector<std::string>{"config"});

    // The next notification drains the leftover 301 as volume before the new 302 as connections,
    // all on the loop's thread.
    m_kernel->PushQueueEntries(m_dac, Entries({302}));
    Pump();
    EXPECT_EQ(callback.Names(), (std::vector<std::string>{"config", "volume", "connections"}));
    for (const QueueEvent& event : callback.events)
        EXPECT_EQ(event.thread, m_loop.GetThreadId());
}

TEST_F(VavoduDeviceTest, QueueEntriesAreCheckedForLengthAndKind)
{
    const auto device = OpenOne();
    RecordingDeviceCallback callback;
    device->SetCallbackInterface(&callback);

    // Entries of 3 bytes or fewer are skipped without reading a kind: the last one would
    // read as 300 over the leftovers of the 99 before it. Unknown kinds are skipped; a bare
    // MIDI entry carries no bytes.
    std::vector<std::vector<std::uint8_t>> entries = {
        sim::SimKernel::QueueEntry(99),
        {},
        {0x2C},
        {0x2C, 0x01, 0x00},
        sim::SimKernel::QueueEntry(0),
        sim::SimKernel::QueueEntry(303),
        sim::SimKernel::QueueEntry(0xFFFFFFFFu, {1, 2, 3}),
        sim::SimKernel::MidiEntry({}),
        sim::SimKernel::QueueEntry(302)};
    // Of these nine entries only the empty MIDI entry and 302 produce callbacks, and the MIDI one
    // hands on zero bytes.
    m_kernel->PushQueueEntries(m_dac, entries);
    Pump();
    EXPECT_EQ(callback.Names(), (std::vector<std::string>{"midi", "connections"}));
    EXPECT_TRUE(callback.events[0].midi.empty());
    callback.events.clear();

    // A full 516-byte MIDI entry hands on its 512 bytes.
    std::vector<std::uint8_t> payload(512);
    // i * 13 wraps at 256 and gives a varied pattern, so every one of the 512 payload bytes is
    // compared.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 13);
    m_kernel->PushQueueEntries(m_dac, {sim::SimKernel::MidiEntry(payload)});
    Pump();
    ASSERT_EQ(callback.Names(), std::vector<std::string>{"midi"});
    EXPECT_EQ(callback.events[0].midi, payload);
    callback.events.clear();

    // An entry over 516 bytes is not taken: it ends this drain and every later one.
    m_kernel->PushQueueEntries(m_dac,
                               {sim::SimKernel::QueueEntry(301),
                                sim::SimKernel::QueueEntry(300, std::vector<std::uint8_t>(513)),
                                sim::SimKernel::QueueEntry(302)});
    Pump();
    EXPECT_EQ(callback.Names(), std::vector<std::string>{"volume"});
    m_kernel->PushQueueEntries(m_dac, Entries({302}));
    Pump();
    EXPECT_EQ(callback.Names(), std::vector<std::string>{"volume"});
}

TEST_F(VavoduDeviceTest, WithoutCallbackEntriesAreConsumed)
{
    const auto device = OpenOne();
    // Entries pushed while no callback is set are drained and dropped. After a callback is set,
    // the next notification delivers only the new 300.
    m_kernel->PushQueueEntries(m_dac,
                               {sim::SimKernel::MidiEntry({1, 2}), sim::SimKernel::QueueEntry(300),
                                sim::SimKernel::QueueEntry(301), sim::SimKernel::QueueEntry(302),
                                sim::SimKernel::QueueEntry(7)});
    Pump();

    RecordingDeviceCallback callback;
    device->SetCallbackInterface(&callback);
    m_kernel->PushQueueEntries(m_dac, Entries({300}));
    Pump();
    EXPECT_EQ(callback.Names(), std::vector<std::string>{"config"});

    // Cleared again: nothing reaches the old receiver.
    device->SetCallbackInterface(nullptr);
    m_kernel->PushQueueEntries(m_dac, Entries({300}));
    Pump();
    EXPECT_EQ(callback.events.size(), 1u);
}

TEST_F(VavoduDeviceTest, AClosedDeviceGetsNoMoreQueueCallbacks)
{
    const auto device = OpenOne();
    RecordingDeviceCallback callback;
    device->SetCallbackInterface(&callback);
    // The entry is queued while the device is open, but Close runs before Pump, so the pending
    // notification must not reach the callback.
    m_kernel->PushQueueEntries(m_dac, Entries({300}));
    EXPECT_EQ(device->Close(), 0);
    Pump();
    EXPECT_TRUE(callback.events.empty());
}
