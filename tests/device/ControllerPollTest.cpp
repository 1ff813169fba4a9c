/*
 * Tests what the polling DAC control reports and when it tells its listeners. Each step changes
 * the simulated kernel, delivers its plug notices with DeliverNotices and lets exactly one poll
 * run. A change of rate, driver information, state or DAC in use yields one round of calls per
 * listener: rate, driver version, then state. The two RecordingListeners share one mutex-guarded
 * log. TakeLog empties that log, so each check sees only what the latest poll told. Questions
 * asked inside a round answer for the DAC the round is about.
 */
#include "ControllerFixture.h"

#include "device/CVavoduControllerMac.h"
#include "device/VavoduDriverTypes.h"

#include <functional>
#include <utility>

namespace
{
class ControllerPoll : public ControllerFixture
{
protected:
    // The log is copied and cleared under the lock, because listeners append to it from the
    // polling thread.
    std::vector<std::string> TakeLog()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        auto log = m_log;
        m_log.clear();
        return log;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_log;
    // Declared after m_mutex and m_log, because members are built in declaration order and these
    // hold references to both.
    RecordingListener m_first{"first", m_log, m_mutex};
    RecordingListener m_second{"second", m_log, m_mutex};
};

using Log = std::vector<std::string>;
} // namespace

TEST_F(ControllerPoll, WithoutDacEveryAnswerIsEmptyAndNoListenerIsTold)
{
    StartControl();
    m_control->AddListener(&m_first);
    RunOnePoll();
    RunOnePoll();

    EXPECT_EQ(TakeLog(), Log{});
    EXPECT_EQ(m_control->GetStreamingState(), eVavoduStreamingStateUnknown);
    EXPECT_EQ(m_control->GetCurrentSampleRate(), 0u);
    // The prefilled values (rates {1, 2}, word1 of 5, the 9s) show the getters clear their outputs
    // instead of leaving them as they were.
    std::vector<unsigned long> rates{1, 2};
    m_control->GetAvailableSampleRates(&rates);
    EXPECT_TRUE(rates.empty());
    unsigned char major = 9, minor = 9, revision = 9;
    m_control->GetCustomDriverVersion(major, minor, revision);
    EXPECT_EQ(major + minor + revision, 0);
    CVavoduControllerImp::DriverInformation information;
    information.m_ulWord1 = 5;
    m_control->GetDriverInformation(&information);
    EXPECT_TRUE(information.IsZero());
    EXPECT_EQ(m_control->GetSignalType(), 238);
    EXPECT_EQ(m_control->GetMemberID(), 0);
    EXPECT_EQ(m_control->GetFirmwareVersion(), 0);
    EXPECT_EQ(m_control->SendUpdateCommand(122), 0);
    EXPECT_FALSE(m_control->SendUpdateData(112));
    m_control->SetSampleRate(48000);
    m_control->SetSignalType(CVavoduDeviceControlBase::eSignalTypeDSD);
    // None of these questions or commands reached the kernel, because there is no DAC to address.
    EXPECT_TRUE(m_kernel->GetCallLog().empty());
}

TEST_F(ControllerPoll, PlugTellsOnceUnplugResetsAndTellsOnce)
{
    StartControl();
    m_control->AddListener(&m_first);

    auto config = Dac("ZP33-PLUG");
    config.sampleRate = 96000;
    config.streamingStatus = 3;
    m_kernel->PlugNew(config);
    DeliverNotices();
    RunOnePoll();
    // Status 3 maps to Running, which the log prints as 5, in the fixed order rate, driver
    // version, state.
    EXPECT_EQ(TakeLog(), (Log{"first: rate 96000", "first: driver version", "first: state 5"}));
    EXPECT_EQ(m_control->GetStreamingState(), eVavoduStreamingStateRunning);
    CVavoduControllerImp::DriverInformation information;
    m_control->GetDriverInformation(&information);
    EXPECT_EQ(information.m_ulWord1, config.driverInfo[1]);
    EXPECT_EQ(information.m_ulWord2, config.driverInfo[2]);

    // A poll that finds nothing changed tells nobody.
    RunOnePoll();
    EXPECT_EQ(TakeLog(), Log{});

    m_kernel->Unplug(m_kernel->GetDacs().front());
    DeliverNotices();
    RunOnePoll();
    // An unplug tells a round of zero values: rate 0 and state 0.
    EXPECT_EQ(TakeLog(), (Log{"first: rate 0", "first: driver version", "first: state 0"}));
    m_control->GetDriverInformation(&information);
    EXPECT_TRUE(information.IsZero());
    // The id of the DAC that went stays current; look-ups find nothing.
    EXPECT_TRUE(m_control->GetSignalType() == 238);

    RunOnePoll();
    RunOnePoll();
    EXPECT_EQ(TakeLog(), Log{});
}

TEST_F(ControllerPoll, RateChangeAloneTellsOnce)
{
    const auto dac = m_kernel->PlugNew(Dac("ZP33-RATE"));
    StartControl();
    m_control->AddListener(&m_first);
    // StartControl's first poll already saw this DAC, so this poll finds no change.
    RunOnePoll();
    EXPECT_EQ(TakeLog(), Log{});

    m_kernel->SetSampleRate(dac, 176400);
    RunOnePoll();
    // A change of the rate alone still brings the whole round of three calls.
    EXPECT_EQ(TakeLog(), (Log{"first: rate 176400", "first: driver version", "first: state 1"}));
    RunOnePoll();
    EXPECT_EQ(TakeLog(), Log{});
}

TEST_F(ControllerPoll, DriverInformationChangeAloneTellsOnce)
{
    const auto dac = m_kernel->PlugNew(Dac("ZP33-INFO"));
    StartControl();
    m_control->AddListener(&m_first);

    // The first five entries come back as word0 to word4. A last entry of 3 reads as m_ulBit0Clear
    // 0 and m_ucBit1 1, and 0 (at 880) reads as 1 and 0.
    m_kernel->SetDriverInfo(dac, {0, 96, 7, 8, 9, 3});
    RunOnePoll();
    EXPECT_EQ(TakeLog().size(), 3u);
    CVavoduControllerImp::DriverInformation information;
    m_control->GetDriverInformation(&information);
    EXPECT_EQ(information.m_ulWord2, 7u);
    EXPECT_EQ(information.m_ulWord3, 8u);
    EXPECT_EQ(information.m_ulWord4, 9u);
    EXPECT_EQ(information.m_ulWord0, 0u);
    EXPECT_EQ(information.m_ulWord1, 96u);
    EXPECT_EQ(information.m_ulBit0Clear, 0u);
    EXPECT_EQ(information.m_ucBit1, 1u);

    m_kernel->SetDriverInfo(dac, {0, 96, 7, 8, 9, 0});
    RunOnePoll();
    EXPECT_EQ(TakeLog().size(), 3u);
    m_control->GetDriverInformation(&information);
    EXPECT_EQ(information.m_ulBit0Clear, 1u);
    EXPECT_EQ(information.m_ucBit1, 0u);
}

TEST_F(ControllerPoll, LastReportedDacIsCurrentAndALaterOneReplacesIt)
{
    auto first = Dac("ZP33-A");
    first.sampleRate = 44100;
    auto second = Dac("ZP33-B");
    second.sampleRate = 48000;
    m_kernel->PlugNew(first);
    m_kernel->PlugNew(second);
    StartControl();
    // Of two DACs present at start, the later one (B, 48000) is current.
    EXPECT_TRUE(m_control->GetCurrentSampleRate() == 48000);

    auto third = Dac("ZP33-C");
    third.sampleRate = 88200;
    // A DAC plugged after start takes over once its notice is delivered and a poll runs.
    m_kernel->PlugNew(third);
    DeliverNotices();
    RunOnePoll();
    EXPECT_EQ(m_control->GetCurrentSampleRate(), 88200u);
}

// When the current DAC goes while others are connected, the most recently added of them
// becomes current; with none left the id of the one that went stays current.
TEST_F(ControllerPoll, WhenTheCurrentDacGoesTheLatestRemainingOneTakesOver)
{
    auto a = Dac("ZP33-A");
    a.sampleRate = 44100;
    auto b = Dac("ZP33-B");
    b.sampleRate = 48000;
    auto c = Dac("ZP33-C");
    c.sampleRate = 88200;
    const auto dacA = m_kernel->PlugNew(a);
    const auto dacB = m_kernel->PlugNew(b);
    const auto dacC = m_kernel->PlugNew(c);
    StartControl();
    m_control->AddListener(&m_first);
    EXPECT_EQ(m_control->GetCurrentSampleRate(), 88200u);

    const struct
    {
        const char* step;
        std::function<void()> change;
        unsigned long rate;
        Log told;
    } steps[] = {
        {"another DAC goes", [&] { m_kernel->Unplug(dacB); }, 88200, {}},
        {"the current DAC goes",
         [&] { m_kernel->Unplug(dacC); },
         44100,
         {"first: rate 44100", "first: driver version", "first: state 1"}},
        {"it comes back",
         [&] { m_kernel->Plug(dacC); },
         88200,
         {"first: rate 88200", "first: driver version", "first: state 1"}},
        {"both go",
         [&]
         {
             m_kernel->Unplug(dacC);
             m_kernel->Unplug(dacA);
         },
         0,
         {"first: rate 0", "first: driver version", "first: state 0"}},
        {"the last current one returns",
         [&] { m_kernel->Plug(dacA); },
         44100,
         {"first: rate 44100", "first: driver version", "first: state 1"}},
    };
    // Trace: removing B leaves C current at 88200 and tells nothing. Removing C hands over to A,
    // the latest remaining one, at 44100. C plugged back replaces A. With both gone the rate reads
    // 0. Plugging A back restores 44100.
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.step);
        s.change();
        DeliverNotices();
        RunOnePoll();
        EXPECT_EQ(m_control->GetCurrentSampleRate(), s.rate);
        EXPECT_EQ(TakeLog(), s.told);
    }
}

namespace
{
// Records each round as the application's panels read it: inside the calls, the firmware
// version and signal type asked of the control belong to the DAC the round is about.
class RoundRecorder final : public CVavoduControlListener
{
public:
    explicit RoundRecorder(CZQDacControl& control) : m_control(control) {}

    // GetSignalType is asked from inside the call, so the entry shows which DAC the control
    // answers for during the round.
    void OnSampleRateChanged(unsigned long rate) override
    {
        Add("rate " + std::to_string(rate) + ", signal type " +
            std::to_string(m_control.GetSignalType()));
    }
    void OnDriverVersionChanged() override
    {
        unsigned char version[3] = {};
        m_control.GetCustomDriverVersion(version[0], version[1], version[2]);
        Add("driver " + std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
            std::to_string(version[2]) + ", firmware " +
            std::to_string(m_control.GetFirmwareVersion()));
    }
    void OnStreamingStateChanged(eVavoduStreamingState state) override
    {
        Add("state " + std::to_string(state));
    }

    // The log is swapped out under the lock, because entries arrive from the polling thread.
    std::vector<std::string> Take()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_log, {});
    }

private:
    void Add(std::string entry)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(std::move(entry));
    }

    CZQDacControl& m_control;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};
} // namespace

// A change of the DAC in use is a change: the listeners get a round of the new DAC's values
// even when its state, rate and driver information equal those of the DAC before it.
TEST_F(ControllerPoll, ADifferentDacInUseIsToldEvenWithTheSameValues)
{
    auto a = Dac("ZP33-A");
    a.firmwareVersion = 0x13;
    auto b = Dac("ZP33-B");
    b.firmwareVersion = 0x12;
    const auto dacA = m_kernel->PlugNew(a);
    const auto dacB = m_kernel->PlugNew(b);
    StartControl();
    RoundRecorder recorder(*m_control);
    m_control->AddListener(&recorder);
    // B was reported last, so its firmware 0x12 is the one read.
    EXPECT_EQ(m_control->GetFirmwareVersion(), 0x12);

    // The two rounds differ only in firmware: 0x13 prints as 19 and 0x12 as 18. Only the change of
    // DAC in use can trigger them.
    const Log roundOfA{"rate 44100, signal type 0", "driver 1.0.4, firmware 19", "state 1"};
    const Log roundOfB{"rate 44100, signal type 0", "driver 1.0.4, firmware 18", "state 1"};
    const struct
    {
        const char* step;
        std::function<void()> change;
        Log told;
    } steps[] = {
        {"nothing changes", [] {}, {}},
        {"the DAC in use goes, the other takes over", [&] { m_kernel->Unplug(dacB); }, roundOfA},
        {"a DAC plugged in takes over", [&] { m_kernel->Plug(dacB); }, roundOfB},
        {"the DAC in use is plugged out and in between two polls",
         [&]
         {
             // Unplug, its notice and the replug all happen before one poll. The same DAC
             // returning still counts as a new DAC in use and brings roundOfB.
             m_kernel->Unplug(dacB);
             DeliverNotices();
             m_kernel->Plug(dacB);
         },
         roundOfB},
        {"the DAC not in use goes", [&] { m_kernel->Unplug(dacA); }, {}},
        {"it comes back and takes over", [&] { m_kernel->Plug(dacA); }, roundOfA},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.step);
        s.change();
        DeliverNotices();
        RunOnePoll();
        EXPECT_EQ(recorder.Take(), s.told);
        // A second poll in each step must tell nothing, so a round is told exactly once.
        RunOnePoll();
        EXPECT_EQ(recorder.Take(), Log{});
    }
    m_control->RemoveListener(&recorder);
}

TEST_F(ControllerPoll, StreamingStatusMapsToState)
{
    const auto dac = m_kernel->PlugNew(Dac("ZP33-STATE"));
    StartControl();
    // Statuses 0 to 4 map to named states. 7 and the all-ones value fall outside them and read as
    // Unknown.
    const std::pair<std::uint32_t, eVavoduStreamingState> cases[] = {
        {0, eVavoduStreamingStateStopped},
        {1, eVavoduStreamingStateReady},
        {2, eVavoduStreamingStatePrepared},
        {3, eVavoduStreamingStateRunning},
        {4, eVavoduStreamingStateError},
        {7, eVavoduStreamingStateUnknown},
        {0xffffffffu, eVavoduStreamingStateUnknown}};
    for (const auto& [status, state] : cases)
    {
        m_kernel->SetStreamingStatus(dac, status);
        EXPECT_EQ(m_control->GetStreamingState(), state) << "driver status " << status;
    }
    // With the next two status calls failing, the state reads Unknown and the rate reads 0.
    m_kernel->FailNextCalls(dac, kVavoduSelectorGetStatusInfo, 2);
    EXPECT_EQ(m_control->GetStreamingState(), eVavoduStreamingStateUnknown);
    EXPECT_EQ(m_control->GetCurrentSampleRate(), 0u);
}

TEST_F(ControllerPoll, SetSampleRateSendsSignalStatusOnlyForANewRate)
{
    const auto dac = m_kernel->PlugNew(Dac("ZP33-SET"));
    StartControl();
    // The call log is cleared so only the SetSampleRate calls below are counted.
    m_kernel->ClearCallLog();

    // 44100 is already the DAC's rate, so no signal status is sent.
    m_control->SetSampleRate(44100);
    EXPECT_TRUE(CallsOf(kVavoduSelectorSetSignalStatus).empty());

    m_control->SetSampleRate(2822400);
    ASSERT_EQ(CallsOf(kVavoduSelectorSetSignalStatus).size(), 1u);
    EXPECT_EQ(m_kernel->GetStatus(dac)->sampleRate, 2822400u);
    // The rate chooses the signal type sent along with it: 2822400 goes with type 1, and 192000
    // (below) goes back to 0.
    EXPECT_EQ(m_kernel->GetStatus(dac)->signalType, 1);

    m_control->SetSampleRate(192000);
    ASSERT_EQ(CallsOf(kVavoduSelectorSetSignalStatus).size(), 2u);
    EXPECT_EQ(m_kernel->GetStatus(dac)->sampleRate, 192000u);
    EXPECT_EQ(m_kernel->GetStatus(dac)->signalType, 0);
}

TEST_F(ControllerPoll, QuestionsWithADac)
{
    auto config = Dac("ZP33-ASK");
    config.driverVersion = {2, 7, 13};
    const auto dac = m_kernel->PlugNew(config);
    StartControl();

    unsigned char major = 0, minor = 0, revision = 0;
    m_control->GetCustomDriverVersion(major, minor, revision);
    EXPECT_EQ((std::vector<int>{major, minor, revision}), (std::vector<int>{2, 7, 13}));
    // With an empty reply the version reads as 0.0.0.
    m_kernel->SetDriverVersionReplyLength(dac, 0);
    m_control->GetCustomDriverVersion(major, minor, revision);
    EXPECT_EQ(major + minor + revision, 0);

    std::vector<unsigned long> rates;
    m_control->GetAvailableSampleRates(&rates);
    EXPECT_EQ(rates, (std::vector<unsigned long>{44100, 48000, 88200, 96000, 176400, 192000,
                                                 2822400, 5644800}));
    CVavoduControllerImp::eStreamingBufferSize streaming{};
    m_control->GetCurrentBufferSizes(&streaming, nullptr, nullptr);
    EXPECT_EQ(streaming, 6);
    EXPECT_EQ(m_control->GetNumInputChannels(), 0);
    CVavoduControllerImp::ChannelInformation channel;
    // Prefilled so the test sees GetOutputChannelInformation clearing the byte.
    channel.m_Data[17] = 1;
    m_control->GetOutputChannelInformation(&channel, 3);
    EXPECT_EQ(channel.m_Data[17], 0);
}

TEST_F(ControllerPoll, ListenersAreToldInListOrderAndRemovedWholly)
{
    const auto dac = m_kernel->PlugNew(Dac("ZP33-ORDER"));
    StartControl();
    m_control->AddListener(&m_first);
    // A null listener is ignored: the round below has only six entries.
    m_control->AddListener(nullptr);
    m_control->AddListener(&m_second);

    m_kernel->SetSampleRate(dac, 88200);
    RunOnePoll();
    EXPECT_EQ(TakeLog(), (Log{"first: rate 88200", "first: driver version", "first: state 1",
                              "second: rate 88200", "second: driver version", "second: state 1"}));

    m_control->AddListener(&m_first);
    m_kernel->SetSampleRate(dac, 96000);
    RunOnePoll();
    // m_first is now in the list twice, so it gets two rounds: 3 × 3 = 9 entries.
    EXPECT_EQ(TakeLog().size(), 9u);

    // One RemoveListener takes out both entries of m_first.
    m_control->RemoveListener(&m_first);
    m_kernel->SetSampleRate(dac, 48000);
    RunOnePoll();
    EXPECT_EQ(TakeLog(), (Log{"second: rate 48000", "second: driver version", "second: state 1"}));
}

TEST_F(ControllerPoll, WithoutPollingNoThreadRunsAndNobodyIsTold)
{
    m_kernel->PlugNew(Dac("ZP33-QUIET"));
    // With true as the first argument the control does not poll, so the sleeper records no pauses.
    // GetCurrentSampleRate is answered straight from the kernel, and no listener is told.
    m_control = std::make_unique<CZQDacControl>(true, m_sleeper);
    m_control->AddListener(&m_first);
    EXPECT_TRUE(m_sleeper->Pauses().empty());
    EXPECT_EQ(m_control->GetCurrentSampleRate(), 44100u);
    EXPECT_EQ(TakeLog(), Log{});
}
