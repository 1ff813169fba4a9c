#include "SystemFileFixture.h"

#include "device/CZQDacControlSingleton.h"
#include "helpers/InFlightRemoval.h"
#include "helpers/MessagePump.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/FirmwareImage.h"
#include "sim/SimKernel.h"
#include "update/UpdateRun.h"
#include "update/VsbFormat.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <thread>
#include <unistd.h>

namespace
{
constexpr std::uint32_t CustomMessageSelector = 29;
constexpr std::uint32_t DataMessage = 401;
constexpr std::uint32_t CommandMessage = 402;

// One update call as the DAC received it: a command (402) or a data byte (401).
struct UpdateCall
{
    std::uint32_t type;
    unsigned char byte;
    bool operator==(const UpdateCall& other) const
    {
        return type == other.type && byte == other.byte;
    }
};

std::ostream& operator<<(std::ostream& out, const UpdateCall& call)
{
    return out << (call.type == CommandMessage ? "command " : "data ") << int(call.byte);
}

UpdateCall Command(unsigned char code)
{
    return {CommandMessage, code};
}
UpdateCall Data(unsigned char byte)
{
    return {DataMessage, byte};
}

// The 11 data bytes of one block's frame (blocks count from 1).
void AppendFrame(std::vector<UpdateCall>& calls, const std::vector<unsigned char>& file,
                 std::size_t block)
{
    calls.push_back(Data(112));
    calls.push_back(Data(static_cast<unsigned char>(block % 256)));
    unsigned sum = 0;
    for (std::size_t i = 0; i < 8; ++i)
    {
        const unsigned char byte = file[VsbFormat::HeaderSize + (block - 1) * 8 + i];
        calls.push_back(Data(byte));
        sum += byte;
    }
    calls.push_back(Data(static_cast<unsigned char>(sum % 256)));
}

// Blocks first to last, each frame followed by one status poll.
void AppendBlocks(std::vector<UpdateCall>& calls, const std::vector<unsigned char>& file,
                  std::size_t first, std::size_t last)
{
    for (std::size_t block = first; block <= last; ++block)
    {
        AppendFrame(calls, file, block);
        calls.push_back(Command(126));
    }
}

void AppendEnd(std::vector<UpdateCall>& calls)
{
    calls.push_back(Command(113));
    calls.insert(calls.end(), 11, Data(81));
}

std::vector<UpdateCall> SuccessfulCalls(const std::vector<unsigned char>& file)
{
    std::vector<UpdateCall> calls{Command(122), Command(80)};
    AppendBlocks(calls, file, 1, 4096);
    AppendEnd(calls);
    return calls;
}

// The pauses of a whole successful run with every poll accepted at once.
std::vector<int> SuccessfulPauses()
{
    std::vector<int> pauses{500, 100};
    pauses.insert(pauses.end(), 1024, 30);
    pauses.insert(pauses.end(), {100, 100});
    pauses.insert(pauses.end(), 10, 50);
    pauses.push_back(2000);
    return pauses;
}

std::vector<unsigned char> ReadAll(const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE(file.loadFileAsData(block));
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    return {bytes, bytes + block.getSize()};
}

juce::File ShippedSystemFile()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getSiblingFile("Resources")
        .getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb");
}

std::string Composed(const char* step)
{
    return std::string(" Update failed (") + step + ").\n";
}
} // namespace

// The engine against the real DAC control and a simulated DAC running firmware 1.0.4. The
// control's polling is held after its first poll so the DAC sees the engine's calls alone.
class CSpiUpdateTest : public SystemFileFixture
{
protected:
    void SetUp() override
    {
        SystemFileFixture::SetUp();
        m_kernel = std::make_shared<sim::SimKernel>();
        m_backend = std::make_unique<platform::ScopedDefaultBackend>(m_kernel);
        m_dac = m_kernel->PlugNew();
        m_pollSleeper = std::make_shared<VirtualSleeper>();
        m_pollSleeper->SetGated(true);
        CZQDacControlSingleton::SetSleeper(m_pollSleeper);
        ASSERT_NE(CZQDacControlSingleton::GetInstance(), nullptr);
        ASSERT_TRUE(PumpMessagesUntil([this] { return m_pollSleeper->WaitUntilSleeping(0); }));
        m_kernel->ClearCallLog();
        m_file = MakeSystemFileBytes();
    }

    void TearDown() override
    {
        m_pollSleeper->Release();
        CZQDacControlSingleton::DestroyInstance();
        CZQDacControlSingleton::SetSleeper(nullptr);
        m_backend.reset();
        m_kernel.reset();
        SystemFileFixture::TearDown();
    }

    void RunFile() { Run(WriteFile("system.vsb", m_file)); }

    std::vector<UpdateCall> UpdateCalls() const
    {
        std::vector<UpdateCall> calls;
        for (const auto& record : m_kernel->GetCallLog())
            if (record.dac == m_dac && record.selector == CustomMessageSelector &&
                record.messageType && record.bodyByte0 &&
                (*record.messageType == DataMessage || *record.messageType == CommandMessage))
                calls.push_back({*record.messageType, *record.bodyByte0});
        return calls;
    }

    sim::DacStatus Status() const { return *m_kernel->GetStatus(m_dac); }

    // After a re-plug the DAC runs whatever image it holds now.
    void Replug()
    {
        ASSERT_TRUE(m_kernel->Unplug(m_dac));
        ASSERT_TRUE(m_kernel->Plug(m_dac));
    }

    void ExpectFailureAfterBlocks(const std::string& text, std::size_t blocks)
    {
        EXPECT_EQ(m_engine->m_strErrorMessage.toStdString(), text);
        EXPECT_EQ(m_engine->m_dProgress.load(), 8.0 * static_cast<double>(blocks) / 32768.0);
        EXPECT_EQ(m_sleeper->Pauses().back(), 2000);
        EXPECT_EQ(m_listener.m_calls.load(), 1);
    }

    void ExpectOldFirmwareKept()
    {
        EXPECT_NE(Status().lastOutcome, sim::UpdateOutcome::Committed);
        Replug();
        EXPECT_EQ(Status().firmwareVersion, 0x14);
        EXPECT_EQ(Status().reportedFirmware, 0x14);
        EXPECT_EQ(m_kernel->GetFirmwareImage(m_dac), sim::MakeFirmwareImage(0x14));
    }

    std::shared_ptr<sim::SimKernel> m_kernel;
    std::unique_ptr<platform::ScopedDefaultBackend> m_backend;
    sim::DacId m_dac = 0;
    std::shared_ptr<VirtualSleeper> m_pollSleeper;
    std::vector<unsigned char> m_file;
};

// The shipped file: every frame, every pause in place, the DAC commits the image and after a
// re-plug runs version 1.0.5.
TEST_F(CSpiUpdateTest, ShippedSystemFileUpdatesTheDac)
{
    const juce::File shipped = ShippedSystemFile();
    ASSERT_TRUE(shipped.existsAsFile()) << shipped.getFullPathName();
    const auto file = ReadAll(shipped);
    ASSERT_EQ(file.size(), 33024u);

    Run(shipped);

    EXPECT_EQ(m_engine->m_strErrorMessage, juce::String());
    EXPECT_EQ(m_engine->m_dProgress.load(), 1.0);
    EXPECT_EQ(m_listener.m_calls.load(), 1);
    EXPECT_EQ(m_sleeper->Pauses(), SuccessfulPauses());

    const auto calls = UpdateCalls();
    const auto data = std::count_if(calls.begin(), calls.end(),
                                    [](const UpdateCall& c) { return c.type == DataMessage; });
    EXPECT_EQ(data, 45067);
    EXPECT_EQ(calls.size() - static_cast<std::size_t>(data), 4099u);
    EXPECT_EQ(calls, SuccessfulCalls(file));

    const auto status = Status();
    EXPECT_EQ(status.lastOutcome, sim::UpdateOutcome::Committed) << status.lastOutcomeDetail;
    EXPECT_EQ(status.reportedFirmware, 0xFF);
    Replug();
    EXPECT_EQ(Status().firmwareVersion, 0x15);
    EXPECT_EQ(Status().reportedFirmware, 0x15);
    EXPECT_EQ(m_kernel->GetFirmwareImage(m_dac),
              std::vector<std::uint8_t>(file.begin() + 256, file.end()));
}

namespace
{
const char* const Ready = "Error on ready to update";
const char* const Start = "Error on start to update";
const char* const Process = "Error on update process";
const char* const Finish = "Error on finish updating";

using File = std::vector<unsigned char>;

std::vector<sim::ScriptedReply> Answers(std::size_t count, unsigned char answer)
{
    return std::vector<sim::ScriptedReply>(count, sim::ScriptedReply::Answer(answer));
}

template <typename... Parts> std::vector<int> Pauses(Parts... parts)
{
    std::vector<int> pauses;
    (pauses.insert(pauses.end(), parts.first, parts.second), ...);
    return pauses;
}
std::pair<std::size_t, int> Times(std::size_t count, int pause)
{
    return {count, pause};
}

// One command's scripted replies and how the run must end: the text of the failing step (none
// on success), the blocks the DAC confirmed, every update call and every pause.
struct RetryCase
{
    const char* name;
    unsigned char command;
    std::vector<sim::ScriptedReply> replies;
    bool repeat; // the replies cycle for every send of the command
    const char* step;
    std::size_t blocks;
    std::function<std::vector<UpdateCall>(const File&)> calls;
    std::function<std::vector<int>()> pauses;
};

std::ostream& operator<<(std::ostream& out, const RetryCase& c)
{
    return out << c.name;
}

std::vector<UpdateCall> ReadyOnly(const File&)
{
    return {Command(122)};
}

// Ready, then the start command sent the given number of times.
std::vector<UpdateCall> StartSentTimes(std::size_t sends)
{
    std::vector<UpdateCall> calls{Command(122)};
    calls.insert(calls.end(), sends, Command(80));
    return calls;
}

// Ready, start and block 1 with a single status poll.
std::vector<UpdateCall> FirstBlockOnly(const File& file)
{
    std::vector<UpdateCall> calls{Command(122), Command(80)};
    AppendBlocks(calls, file, 1, 1);
    return calls;
}

// Blocks 1 and 2 each polled 51 times (50 busy answers, then accepted), the rest at once.
std::vector<UpdateCall> TwoBlocksWaitedOut(const File& file)
{
    std::vector<UpdateCall> calls{Command(122), Command(80)};
    AppendFrame(calls, file, 1);
    calls.insert(calls.end(), 51, Command(126));
    AppendFrame(calls, file, 2);
    calls.insert(calls.end(), 51, Command(126));
    AppendBlocks(calls, file, 3, 4096);
    AppendEnd(calls);
    return calls;
}

std::vector<int> SuccessfulPausesAfterBusyPolls(std::size_t polls)
{
    auto pauses = Pauses(Times(1, 500), Times(1, 100), Times(polls, 2));
    const auto all = SuccessfulPauses();
    pauses.insert(pauses.end(), all.begin() + 2, all.end());
    return pauses;
}

// Start: answered 0 fifty times, once 255 and once with a failed call among them.
std::vector<sim::ScriptedReply> StartNeverAccepted()
{
    auto replies = Answers(51, 0);
    replies[7] = sim::ScriptedReply::Answer(255);
    replies[20] = sim::ScriptedReply::Fail(platform::kStatusError);
    return replies;
}

std::vector<sim::ScriptedReply> Then(std::vector<sim::ScriptedReply> first,
                                     const std::vector<sim::ScriptedReply>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

RetryCase ReadyAnswered(const char* name, unsigned char answer)
{
    const auto pauses = [] { return Pauses(Times(1, 2000)); };
    return {name, 122, Answers(1, answer), false, Ready, 0, ReadyOnly, pauses};
}

// A status poll answered so fails at once, without the busy retry: 0 is what a lost device
// or a failed call gives.
RetryCase StatusRefused(const char* name, sim::ScriptedReply reply)
{
    const auto pauses = [] { return Pauses(Times(1, 500), Times(1, 100), Times(1, 2000)); };
    return {name, 126, {reply}, false, Process, 0, FirstBlockOnly, pauses};
}

// Ready must answer 1 the first time; start and finish are sent up to 51 times until they
// answer 1; a status poll of 2 or 8 accepts the block as 1 does, up to fifty busy answers
// (255) per block are waited out 2 ms apart, the count starting again with every block.
const RetryCase RetryCases[] = {
    ReadyAnswered("ReadyAnswered0", 0),
    ReadyAnswered("ReadyAnswered2", 2),
    ReadyAnswered("ReadyAnswered8", 8),
    ReadyAnswered("ReadyAnswered122", 122),
    ReadyAnswered("ReadyAnswered255", 255),
    {"StartNeverAcceptedInFiftyOneSends", 80, StartNeverAccepted(), false, Start, 0,
     [](const File&) { return StartSentTimes(51); },
     [] { return Pauses(Times(1, 500), Times(1, 2000)); }},
    {"StartAcceptedOnTheFiftyFirstSend", 80, Then(Answers(50, 2), Answers(1, 1)), false, nullptr,
     4096,
     [](const File& file)
     {
         auto calls = StartSentTimes(51);
         AppendBlocks(calls, file, 1, 4096);
         AppendEnd(calls);
         return calls;
     },
     SuccessfulPauses},
    {"StatusTwoAndEightAcceptTheBlock", 126, Then(Answers(1, 2), Answers(1, 8)), true, nullptr,
     4096, SuccessfulCalls, SuccessfulPauses},
    {"FiftyBusyAnswersPerBlockAreWaitedOut", 126,
     Then(Then(Answers(50, 255), Answers(1, 1)), Answers(50, 255)), false, nullptr, 4096,
     TwoBlocksWaitedOut, [] { return SuccessfulPausesAfterBusyPolls(100); }},
    {"FiftyOneBusyAnswersFail", 126, Answers(51, 255), false, Process, 0,
     [](const File& file)
     {
         std::vector<UpdateCall> calls{Command(122), Command(80)};
         AppendFrame(calls, file, 1);
         calls.insert(calls.end(), 51, Command(126));
         return calls;
     },
     [] { return Pauses(Times(1, 500), Times(1, 100), Times(51, 2), Times(1, 2000)); }},
    StatusRefused("StatusAnswered0", sim::ScriptedReply::Answer(0)),
    StatusRefused("StatusCallFailed", sim::ScriptedReply::Fail(platform::kStatusError)),
    StatusRefused("StatusAnswered3", sim::ScriptedReply::Answer(3)),
    StatusRefused("StatusAnswered254", sim::ScriptedReply::Answer(254)),
    {"FinishNeverAcceptedInFiftyOneSends", 113, Answers(51, 0), false, Finish, 4096,
     [](const File& file)
     {
         std::vector<UpdateCall> calls{Command(122), Command(80)};
         AppendBlocks(calls, file, 1, 4096);
         calls.insert(calls.end(), 51, Command(113));
         return calls;
     },
     []
     {
         return Pauses(Times(1, 500), Times(1, 100), Times(1024, 30), Times(1, 100), Times(50, 2),
                       Times(1, 2000));
     }},
};
} // namespace

class CSpiUpdateRetryTest : public CSpiUpdateTest, public ::testing::WithParamInterface<RetryCase>
{
};

TEST_P(CSpiUpdateRetryTest, RunEndsAsTheRepliesSay)
{
    const RetryCase& c = GetParam();
    m_kernel->ScriptCommandReplies(m_dac, c.command, c.replies, c.repeat);
    RunFile();

    const bool success = c.step == nullptr;
    EXPECT_EQ(m_engine->m_strErrorMessage.toStdString(), success ? "" : Composed(c.step));
    EXPECT_EQ(m_engine->m_dProgress.load(), 8.0 * static_cast<double>(c.blocks) / 32768.0);
    EXPECT_EQ(m_listener.m_calls.load(), 1);
    EXPECT_EQ(UpdateCalls(), c.calls(m_file));
    EXPECT_EQ(m_sleeper->Pauses(), c.pauses());
    if (success)
        EXPECT_EQ(Status().lastOutcome, sim::UpdateOutcome::Committed)
            << Status().lastOutcomeDetail;
    else
        ExpectOldFirmwareKept();
}

INSTANTIATE_TEST_SUITE_P(RetryLimits, CSpiUpdateRetryTest, ::testing::ValuesIn(RetryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failure after k accepted blocks: progress stays at those blocks, nothing more is sent,
// the closing pause and every listener call still happen, and the DAC keeps its firmware.
TEST_F(CSpiUpdateTest, FailureAfterAcceptedBlocksStopsEverything)
{
    constexpr std::size_t accepted = 301; // past the block number's wrap at 256
    std::vector<sim::ScriptedReply> replies(accepted, sim::ScriptedReply::Answer(1));
    replies.push_back(sim::ScriptedReply::Answer(0));
    m_kernel->ScriptCommandReplies(m_dac, 126, replies);
    CountingListener second;
    m_engine->AddListener(&second);
    m_engine->AddListener(&m_listener);
    RunFile();

    EXPECT_EQ(m_engine->m_strErrorMessage.toStdString(), Composed("Error on update process"));
    EXPECT_EQ(m_engine->m_dProgress.load(), accepted * 8 / 32768.0);
    EXPECT_EQ(m_listener.m_calls.load(), 2);
    EXPECT_EQ(second.m_calls.load(), 1);

    std::vector<UpdateCall> expected{Command(122), Command(80)};
    AppendBlocks(expected, m_file, 1, accepted + 1);
    EXPECT_EQ(UpdateCalls(), expected);
    std::vector<int> pauses{500, 100};
    pauses.insert(pauses.end(), (accepted + 1) / 4, 30);
    pauses.push_back(2000);
    EXPECT_EQ(m_sleeper->Pauses(), pauses);
    ExpectOldFirmwareKept();
}

// A data byte that never reached the DAC corrupts its frame; the DAC refuses the status poll.
TEST_F(CSpiUpdateTest, LostDataByteFailsAtTheStatusPoll)
{
    // Calls from now: ready, start, then block 1's frame start, number and payload bytes.
    m_kernel->FailCall(m_dac, CustomMessageSelector, 7);
    RunFile();
    ExpectFailureAfterBlocks(Composed("Error on update process"), 0);
    ExpectOldFirmwareKept();
}

TEST_F(CSpiUpdateTest, DacUnpluggedDuringTransferFails)
{
    m_kernel->UnplugAtBlock(m_dac, 100);
    RunFile();
    ExpectFailureAfterBlocks(Composed("Error on update process"), 99);
    EXPECT_EQ(Status().lastOutcome, sim::UpdateOutcome::Interrupted);
    ASSERT_TRUE(m_kernel->Plug(m_dac));
    EXPECT_EQ(Status().firmwareVersion, 0x14);
    EXPECT_EQ(m_kernel->GetFirmwareImage(m_dac), sim::MakeFirmwareImage(0x14));
}

// With no DAC the control answers 0: the run fails at the ready command.
TEST_F(CSpiUpdateTest, NoDacFailsAtReady)
{
    ASSERT_TRUE(m_kernel->Unplug(m_dac));
    RunFile();
    ExpectFailureAfterBlocks(Composed("Error on ready to update"), 0);
}

namespace
{
// Places of the update's messages as the DAC counts them (1-based): ready, start, then per
// block its 11 frame bytes and a status poll, then finish and the 11 closing bytes.
constexpr std::uint32_t ReadyMessage = 1;
constexpr std::uint32_t StartMessage = 2;
constexpr std::uint32_t FrameStartMessage(std::uint32_t block)
{
    return 3 + 12 * (block - 1);
}
constexpr std::uint32_t StatusPollMessage(std::uint32_t block)
{
    return 14 + 12 * (block - 1);
}
constexpr std::uint32_t FinishMessage = StatusPollMessage(4096) + 1;
constexpr std::uint32_t ClosingByteMessage(std::uint32_t byte)
{
    return FinishMessage + byte;
}
static_assert(ClosingByteMessage(11) == 49166, "a whole update is 49,166 messages");

using Arm = std::function<void(sim::SimKernel&, sim::DacId)>;

// The DAC is gone when the given message is sent.
Arm LostAt(std::uint32_t message)
{
    return [message](sim::SimKernel& kernel, sim::DacId dac)
    {
        if (message == 1)
            kernel.Unplug(dac);
        else
            kernel.UnplugAfterMessages(dac, message - 1);
    };
}

// The driver call of the given message fails; the DAC never sees it.
Arm CallFailsAt(std::uint32_t message)
{
    return [message](sim::SimKernel& kernel, sim::DacId dac)
    { kernel.FailCall(dac, CustomMessageSelector, message); };
}

Arm Replies(unsigned char command, std::vector<sim::ScriptedReply> replies)
{
    return [command, replies](sim::SimKernel& kernel, sim::DacId dac)
    { kernel.ScriptCommandReplies(dac, command, replies); };
}

struct FaultCase
{
    const char* name;
    Arm arm;
    const char* step;   // the failing step's text; null when the run succeeds
    std::size_t blocks; // blocks the DAC confirmed before the failure
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c)
{
    return out << c.name;
}

const FaultCase FaultCases[] = {
    {"LostAtReady", LostAt(ReadyMessage), Ready, 0},
    {"LostAtStart", LostAt(StartMessage), Start, 0},
    {"LostAtFirstBlock", LostAt(FrameStartMessage(1)), Process, 0},
    {"LostAtMiddleBlock", LostAt(FrameStartMessage(2048)), Process, 2047},
    {"LostAtLastBlock", LostAt(FrameStartMessage(4096)), Process, 4095},
    {"LostAtStatusPoll", LostAt(StatusPollMessage(1)), Process, 0},
    {"LostAtFinish", LostAt(FinishMessage), Finish, 4096},
    {"LostAtFirstClosingByte", LostAt(ClosingByteMessage(1)), Finish, 4096},
    {"LostAfterThirdClosingByte", LostAt(ClosingByteMessage(4)), Finish, 4096},
    {"LostAtLastClosingByte", LostAt(ClosingByteMessage(11)), Finish, 4096},
    {"LostAfterLastClosingByte", LostAt(ClosingByteMessage(11) + 1), nullptr, 4096},
    {"CallFailsAtReady", CallFailsAt(ReadyMessage), Ready, 0},
    {"CallFailsAtStartOnce", CallFailsAt(StartMessage), nullptr, 4096},
    {"CallFailsAtFirstBlock", CallFailsAt(FrameStartMessage(1)), Process, 0},
    {"CallFailsAtLastBlock", CallFailsAt(FrameStartMessage(4096) + 10), Process, 4095},
    {"CallFailsAtStatusPoll", CallFailsAt(StatusPollMessage(1)), Process, 0},
    {"CallFailsAtFinishOnce", CallFailsAt(FinishMessage), nullptr, 4096},
    {"CallFailsAtFirstClosingByte", CallFailsAt(ClosingByteMessage(1)), Finish, 4096},
    {"CallFailsAtThirdClosingByte", CallFailsAt(ClosingByteMessage(3)), Finish, 4096},
    {"CallFailsAtLastClosingByte", CallFailsAt(ClosingByteMessage(11)), Finish, 4096},
    {"WrongReplyToReady", Replies(122, Answers(1, 2)), Ready, 0},
    {"WrongRepliesToStart", Replies(80, Answers(51, 0)), Start, 0},
    {"WrongReplyToStatusPoll", Replies(126, Answers(1, 3)), Process, 0},
    {"WrongRepliesToFinish", Replies(113, Answers(51, 2)), Finish, 4096},
    {"Busy50", Replies(126, Answers(50, 255)), nullptr, 4096},
    {"Busy51", Replies(126, Answers(51, 255)), Process, 0},
};
} // namespace

// One phase of the update meets one fault. The run ends with the text of the step that met
// it, or succeeds where the fault is harmless, and the DAC writes the new image exactly when
// the run reports success: never a success on a DAC that kept its old image.
class CSpiUpdateFaultTest : public CSpiUpdateTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(CSpiUpdateFaultTest, OutcomeMatchesWhatTheDacKept)
{
    const FaultCase& c = GetParam();
    c.arm(*m_kernel, m_dac);
    RunFile();

    const bool success = c.step == nullptr;
    EXPECT_EQ(m_engine->m_strErrorMessage.toStdString(), success ? "" : Composed(c.step));
    EXPECT_EQ(m_engine->m_dProgress.load(), 8.0 * static_cast<double>(c.blocks) / 32768.0);
    EXPECT_EQ(m_sleeper->Pauses().back(), 2000);
    EXPECT_EQ(m_listener.m_calls.load(), 1);

    // Beside the text, the engine tells which step failed and why: a DAC gone from the bus
    // is lost, one that answered otherwise refused; never a refusal for another updater.
    const UpdateFailure failure = m_engine->m_failure;
    EXPECT_EQ(failure.Failed(), !success);
    if (!success)
    {
        using FailedStep = UpdateFailure::Step;
        const std::string step = c.step;
        if (step == Ready)
        {
            EXPECT_EQ(failure.step, FailedStep::Ready);
        }
        else if (step == Start)
        {
            EXPECT_EQ(failure.step, FailedStep::Start);
        }
        else if (step == Process)
        {
            EXPECT_EQ(failure.step, FailedStep::Transfer);
        }
        else
        {
            EXPECT_TRUE(failure.step == FailedStep::Finish || failure.step == FailedStep::Closing);
        }
        const std::string name = c.name;
        if (name.rfind("Lost", 0) == 0)
        {
            EXPECT_EQ(failure.cause, UpdateFailure::Cause::DacLost);
        }
        else if (name.rfind("Wrong", 0) == 0 || name.rfind("Busy", 0) == 0)
        {
            EXPECT_EQ(failure.cause, UpdateFailure::Cause::DacRefused);
        }
        EXPECT_NE(failure.cause, UpdateFailure::Cause::ExclusiveAccess);
        EXPECT_NE(failure.cause, UpdateFailure::Cause::FileUnusable);
    }

    const auto outcome = Status().lastOutcome;
    EXPECT_EQ(outcome == sim::UpdateOutcome::Committed, success) << Status().lastOutcomeDetail;
    if (Status().plugged)
    {
        ASSERT_TRUE(m_kernel->Unplug(m_dac));
    }
    ASSERT_TRUE(m_kernel->Plug(m_dac));
    const std::vector<std::uint8_t> payload(m_file.begin() + VsbFormat::HeaderSize, m_file.end());
    EXPECT_EQ(m_kernel->GetFirmwareImage(m_dac), success ? payload : sim::MakeFirmwareImage(0x14));
}

INSTANTIATE_TEST_SUITE_P(PhaseAndFault, CSpiUpdateFaultTest, ::testing::ValuesIn(FaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The run sends the image that passed the checks: a file cut short while the update runs
// changes nothing that reaches the DAC (no block of zeros, no early end).
TEST_F(CSpiUpdateTest, FileTruncatedDuringTheRunChangesNothingSent)
{
    const juce::File file = WriteFile("system.vsb", m_file);
    const std::string path = file.getFullPathName().toStdString();
    std::atomic<std::uint32_t> messages{0};
    std::atomic<bool> truncated{false};
    m_kernel->SetCallHook(
        [&](const sim::CallContext& call)
        {
            if (call.selector == CustomMessageSelector && ++messages == FrameStartMessage(100))
                truncated = ::truncate(path.c_str(), VsbFormat::HeaderSize + 99 * 8) == 0;
        });
    Run(file);
    m_kernel->SetCallHook(nullptr);

    EXPECT_TRUE(truncated.load());
    EXPECT_EQ(file.getSize(), static_cast<juce::int64>(VsbFormat::HeaderSize + 99 * 8));
    EXPECT_EQ(m_engine->m_strErrorMessage, juce::String());
    EXPECT_EQ(UpdateCalls(), SuccessfulCalls(m_file));
    EXPECT_EQ(Status().lastOutcome, sim::UpdateOutcome::Committed) << Status().lastOutcomeDetail;
}

namespace
{
class InFlightListener final : public CSpiUpdateListener
{
public:
    explicit InFlightListener(InFlightRemoval& removal) : m_removal(removal) {}
    void OnSpiUpdateStateChanged() override { m_removal.OnCall(); }

private:
    InFlightRemoval& m_removal;
};
} // namespace

// A panel that goes while the worker tells it of the run's end: RemoveListener returns only
// once that call has ended, so the panel is never called after it is gone.
TEST_F(SystemFileFixture, RemoveListenerWaitsForTheCallInFlight)
{
    InFlightRemoval removal;
    InFlightListener listener(removal);
    m_engine->AddListener(&listener);
    const juce::File missing = m_folder.getChildFile("missing.vsb");

    removal.Run([&] { m_engine->updateSystem(missing); },
                [&] { m_engine->RemoveListener(&listener); });

    EXPECT_FALSE(removal.RemoveReturnedDuringCall()) << "RemoveListener did not wait";
    EXPECT_FALSE(removal.CallRanAtReturn());
    m_engine->updateSystem(missing);
    EXPECT_EQ(removal.Calls(), 1);
    EXPECT_EQ(m_listener.m_calls.load(), 2);
}

namespace
{
// What a run's observer saw at its two points.
class RecordingObserver final : public UpdateRun::Observer
{
public:
    explicit RecordingObserver(std::function<std::size_t()> updateMessages)
        : m_updateMessages(std::move(updateMessages))
    {
    }
    void BeforeFirstUpdateMessage(const UpdateRun::Facts& facts) override
    {
        m_events.push_back("before " + facts.serial);
        m_messagesBefore = m_updateMessages();
        m_beforeThread = std::this_thread::get_id();
    }
    void RunEnded(const UpdateRun::Facts& facts, const UpdateRun::Result& result) override
    {
        m_events.push_back("ended " + facts.file.getFileName().toStdString() + " " +
                           result.errorText.toStdString());
        m_messagesAtEnd = m_updateMessages();
        m_endThread = std::this_thread::get_id();
    }

    std::function<std::size_t()> m_updateMessages;
    std::vector<std::string> m_events;
    std::size_t m_messagesBefore = 0;
    std::size_t m_messagesAtEnd = 0;
    std::thread::id m_beforeThread;
    std::thread::id m_endThread;
};

// An observer that fails at both points.
class ThrowingObserver final : public UpdateRun::Observer
{
public:
    void BeforeFirstUpdateMessage(const UpdateRun::Facts&) override { throw 1; }
    void RunEnded(const UpdateRun::Facts&, const UpdateRun::Result&) override { throw 2; }
};
} // namespace

// The one runner of both front ends: its observers hear of the run before the first update
// message and once it has completely ended, on the executing thread, and cannot stop it;
// progress comes to the executing thread too, up to the end.
TEST_F(CSpiUpdateTest, AnUpdateRunTellsItsObserversBeforeTheFirstMessageAndAfterTheEnd)
{
    UpdateRun::Facts facts;
    facts.program = UpdateRun::Program::CommandLine;
    facts.serial = "ZP33-000001";
    facts.firmwareBefore = 0x14;
    facts.file = WriteFile("system.vsb", m_file);
    UpdateRun run(facts);
    auto recorder = std::make_shared<RecordingObserver>([this] { return UpdateCalls().size(); });
    run.AddObserver(std::make_shared<ThrowingObserver>());
    run.AddObserver(recorder);

    std::vector<double> progress;
    bool otherThread = false;
    const auto caller = std::this_thread::get_id();
    const UpdateRun::Result result = run.Execute(
        [&](double fraction)
        {
            otherThread = otherThread || std::this_thread::get_id() != caller;
            progress.push_back(fraction);
        },
        [](int) { juce::Thread::yield(); });

    EXPECT_TRUE(result.Succeeded()) << result.errorText;
    EXPECT_GT(result.duration.count(), 0);
    EXPECT_EQ(recorder->m_events,
              (std::vector<std::string>{"before ZP33-000001", "ended system.vsb "}));
    EXPECT_EQ(recorder->m_messagesBefore, 0u);
    EXPECT_EQ(recorder->m_messagesAtEnd, SuccessfulCalls(m_file).size());
    EXPECT_EQ(recorder->m_beforeThread, caller);
    EXPECT_EQ(recorder->m_endThread, caller);
    // The engine had told its listeners before the run counted as ended.
    EXPECT_EQ(m_listener.m_calls.load(), 1);
    EXPECT_FALSE(otherThread);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(Status().lastOutcome, sim::UpdateOutcome::Committed);

    // A failed run reports the engine's text.
    Replug();
    ASSERT_TRUE(m_kernel->Unplug(m_dac));
    const UpdateRun::Result failed = UpdateRun(facts).Execute([](double) {}, [](int) {});
    EXPECT_FALSE(failed.Succeeded());
    EXPECT_EQ(failed.errorText.toStdString(), Composed("Error on ready to update"));
}
