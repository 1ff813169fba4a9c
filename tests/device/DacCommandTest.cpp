/*
 * Tests the custom commands CZQDacControl sends to one simulated DAC. Each test's setup plugs the
 * DAC, builds the control and clears the call log, so only the calls under test are counted.
 * Script queues the replies the DAC gives to one command byte, and they are used in order.
 * Commands reads back only custom-command calls, each with its message type and first body byte.
 * The tests cover which message each method sends, how often queries retry, which answers are
 * accepted, what one-shot commands return, and what happens when no DAC is present.
 */
#include "ControllerFixture.h"

#include "device/VavoduDriverTypes.h"

namespace
{
using sim::ScriptedReply;

class DacCommand : public ControllerFixture
{
protected:
    void SetUp() override
    {
        // m_dac is the handle that Script and FailNextCalls use to address this DAC.
        m_dac = m_kernel->PlugNew(Dac("ZP33-CMD"));
        m_control = std::make_unique<CZQDacControl>(true, m_sleeper);
        // Clearing after the control is built keeps any setup traffic out of every test's counts.
        m_kernel->ClearCallLog();
    }

    // Filtering by the custom-command selector keeps other kernel calls out of the counts.
    std::vector<sim::CallRecord> Commands() const { return CallsOf(kVavoduSelectorCustomCommand); }

    // Replies are keyed by the body byte a method sends, e.g. 87 for GetSignalType.
    void Script(std::uint8_t command, std::vector<ScriptedReply> replies)
    {
        m_kernel->ScriptCommandReplies(m_dac, command, std::move(replies));
    }

    static std::vector<ScriptedReply> Failures(int count)
    {
        // count must not be negative, since it is cast to size_t.
        return std::vector<ScriptedReply>(static_cast<std::size_t>(count),
                                          ScriptedReply::Fail(platform::kStatusError));
    }

    sim::DacId m_dac = 0;
};
} // namespace

TEST_F(DacCommand, EachCommandSendsItsMessageTypeAndBodyByte)
{
    struct Case
    {
        const char* name;
        std::function<void(CZQDacControl&)> send;
        std::uint32_t type;
        std::uint8_t body;
    };
    // The "other signal type" case shows that any value that is neither DSD nor PCM sends body 23,
    // the same as PCM.
    const Case cases[] = {
        {"DSD", [](CZQDacControl& c) { c.SetSignalType(CVavoduDeviceControlBase::eSignalTypeDSD); },
         401, 24},
        {"PCM", [](CZQDacControl& c) { c.SetSignalType(CVavoduDeviceControlBase::eSignalTypePCM); },
         401, 23},
        {"other signal type",
         [](CZQDacControl& c)
         { c.SetSignalType(static_cast<CVavoduDeviceControlBase::eSignalType>(5)); },
         401, 23},
        {"signal type", [](CZQDacControl& c) { c.GetSignalType(); }, 402, 87},
        {"member id", [](CZQDacControl& c) { c.GetMemberID(); }, 402, 88},
        {"firmware", [](CZQDacControl& c) { c.GetFirmwareVersion(); }, 402, 98},
        {"update command", [](CZQDacControl& c) { c.SendUpdateCommand(126); }, 402, 126},
        {"update data", [](CZQDacControl& c) { c.SendUpdateData(0xA7); }, 401, 0xA7},
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, so every case must produce exactly one call.
        m_kernel->ClearCallLog();
        c.send(*m_control);
        const auto calls = Commands();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].messageType, c.type) << c.name;
        EXPECT_EQ(calls[0].bodyByte0, c.body) << c.name;
    }
}

TEST_F(DacCommand, QueriesRetryFailedCallsUpToTenTimes)
{
    // Nine failures then the answer 1: the tenth try succeeds, so ten calls are logged and the
    // answer is returned.
    auto nineThenOne = Failures(9);
    nineThenOne.push_back(ScriptedReply::Answer(1));
    Script(87, nineThenOne);
    EXPECT_EQ(m_control->GetSignalType(), 1);
    EXPECT_EQ(Commands().size(), 10u);

    m_kernel->ClearCallLog();
    // Ten failures use up every try, so the trailing answer 0 is never read and GetSignalType
    // returns 238.
    auto eleven = Failures(10);
    eleven.push_back(ScriptedReply::Answer(0));
    Script(87, eleven);
    EXPECT_EQ(m_control->GetSignalType(), 238);
    EXPECT_EQ(Commands().size(), 10u);

    m_kernel->ClearCallLog();
    // The same ten failures on member id make GetMemberID return 0 after ten calls.
    Script(88, eleven);
    EXPECT_EQ(m_control->GetMemberID(), 0);
    EXPECT_EQ(Commands().size(), 10u);
}

TEST_F(DacCommand, AnswersOutsideTheRangeAreNotAskedAgain)
{
    struct Case
    {
        std::uint8_t answer;
        int signalType;
        int memberId;
    };
    // Answers 0 and 1 pass for both queries; 2 passes only for member id, so signal type gives
    // 238; 3 and 255 give 238 and 0.
    for (const Case c :
         {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 238, 2}, Case{3, 238, 0}, Case{255, 238, 0}})
    {
        m_kernel->ClearCallLog();
        Script(87, {ScriptedReply::Answer(c.answer)});
        Script(88, {ScriptedReply::Answer(c.answer)});
        EXPECT_EQ(m_control->GetSignalType(), c.signalType) << int(c.answer);
        EXPECT_EQ(m_control->GetMemberID(), c.memberId) << int(c.answer);
        // One call per query: an answer out of range falls back at once and is not retried.
        EXPECT_EQ(Commands().size(), 2u);
    }
}

TEST_F(DacCommand, OneShotCommandsReturnTheAnswerOrZeroOnFailure)
{
    for (const std::uint8_t answer : {std::uint8_t{1}, std::uint8_t{8}, std::uint8_t{255}})
    {
        Script(126, {ScriptedReply::Answer(answer)});
        EXPECT_EQ(m_control->SendUpdateCommand(126), answer);
    }
    m_kernel->ClearCallLog();
    // A failure followed by a good answer still returns 0 after one call, so one-shot commands
    // never retry.
    Script(126, {ScriptedReply::Fail(platform::kStatusError), ScriptedReply::Answer(1)});
    EXPECT_EQ(m_control->SendUpdateCommand(126), 0);
    EXPECT_EQ(Commands().size(), 1u);

    // With nothing scripted, the DAC answers with the firmware version of a default DacConfig.
    EXPECT_EQ(m_control->GetFirmwareVersion(), sim::DacConfig{}.firmwareVersion);
    Script(98, {ScriptedReply::Fail(platform::kStatusError)});
    EXPECT_EQ(m_control->GetFirmwareVersion(), 0);

    EXPECT_TRUE(m_control->SendUpdateData(7));
    // One forced failure makes SendUpdateData return false, with no second try.
    m_kernel->FailNextCalls(m_dac, kVavoduSelectorCustomCommand, 1);
    m_kernel->ClearCallLog();
    EXPECT_FALSE(m_control->SendUpdateData(7));
    EXPECT_EQ(Commands().size(), 1u);
}

TEST_F(DacCommand, NothingIsSentWithoutADac)
{
    m_kernel->Unplug(m_dac);
    // The unplug notice must be delivered before the control sees the DAC as gone; after that
    // every method returns its default and the kernel gets no call.
    DeliverNotices();
    m_kernel->ClearCallLog();
    EXPECT_FALSE(m_control->SendUpdateData(112));
    EXPECT_EQ(m_control->SendUpdateCommand(122), 0);
    EXPECT_EQ(m_control->GetSignalType(), 238);
    EXPECT_TRUE(m_kernel->GetCallLog().empty());
}
