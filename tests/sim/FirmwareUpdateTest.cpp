#include "SimClient.h"

#include "sim/FirmwareImage.h"
#include "sim/SimKernel.h"

#include <gtest/gtest.h>

#include <algorithm>

using sim::UpdateOutcome;
using sim::UpdatePhase;

namespace
{
class FirmwareUpdateTest : public ::testing::Test
{
protected:
    FirmwareUpdateTest() : m_dac(m_kernel.PlugNew()) {}

    sim::DacStatus Status() { return *m_kernel.GetStatus(m_dac); }

    // Power-cycles the DAC and asks the firmware version on a fresh connection.
    std::uint8_t VersionAfterReplug()
    {
        m_kernel.Unplug(m_dac);
        m_kernel.Plug(m_dac);
        SimClient client(m_kernel);
        return client.Command(sim::kCommandFirmwareVersion).byte;
    }

    sim::SimKernel m_kernel;
    const sim::DacId m_dac;
    const std::vector<std::uint8_t> m_newImage = sim::MakeFirmwareImage(0x15, 7);
    const std::vector<std::uint8_t> m_oldImage = sim::MakeFirmwareImage(0x14);
};
} // namespace

TEST_F(FirmwareUpdateTest, WholeIntactTransferCommitsAndBootsAfterReplug)
{
    SimClient client(m_kernel);
    ASSERT_EQ(client.Command(98).byte, 0x14);
    ASSERT_EQ(client.SendUpdate(m_newImage), "");
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Committed);
    EXPECT_EQ(Status().phase, UpdatePhase::AwaitingReplug);
    EXPECT_EQ(Status().blocksReceived, 4096u);
    // Still running the old image, which answers 0xFF until the DAC is powered up again.
    EXPECT_EQ(client.Command(98).byte, 0xFF);
    EXPECT_EQ(client.Command(98).byte, 0xFF);
    EXPECT_EQ(client.Command(122).byte, sim::kAnswerRejected);
    EXPECT_EQ(m_kernel.GetFirmwareImage(m_dac), m_oldImage);

    EXPECT_EQ(VersionAfterReplug(), 0x15);
    EXPECT_EQ(m_kernel.GetFirmwareImage(m_dac), m_newImage);
    EXPECT_EQ(Status().phase, UpdatePhase::Idle);
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Committed);
}

TEST_F(FirmwareUpdateTest, CorruptFramesKeepTheOldImage)
{
    struct Case
    {
        const char* name;
        std::uint32_t block;
        std::function<void(std::vector<std::uint8_t>&)> tamper;
        const char* detail;
    };
    const Case cases[] = {
        {"checksum", 17, [](auto& frame) { ++frame[10]; }, "checksum of block 17"},
        {"payload", 4096, [](auto& frame) { frame[5] ^= 0x40; }, "checksum of block 4096"},
        {"block number", 256, [](auto& frame) { frame[1] = 1; }, "block number of block 256"},
        {"frame start", 3, [](auto& frame) { frame[0] = 113; }, "frame 3 does not start"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SimClient client(m_kernel);
        SimClient::UpdateOptions options;
        options.tamper = [&c](std::uint32_t block, std::vector<std::uint8_t>& frame)
        {
            if (block == c.block)
                c.tamper(frame);
        };
        EXPECT_EQ(client.SendUpdate(m_newImage, options), "status");
        EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Corrupt);
        EXPECT_EQ(Status().lastOutcomeDetail.rfind(c.detail, 0), 0u) << Status().lastOutcomeDetail;
        EXPECT_EQ(Status().phase, UpdatePhase::Failed);
        EXPECT_EQ(client.Command(98).byte, 0x14);
        EXPECT_EQ(VersionAfterReplug(), 0x14);
        EXPECT_EQ(m_kernel.GetFirmwareImage(m_dac), m_oldImage);
    }
}

TEST_F(FirmwareUpdateTest, UnplugDuringTransferOrClosingKeepsTheOldImage)
{
    {
        SimClient client(m_kernel);
        m_kernel.UnplugAtBlock(m_dac, 1000);
        EXPECT_EQ(client.SendUpdate(m_newImage), "data");
        const auto status = Status();
        EXPECT_FALSE(status.plugged);
        EXPECT_EQ(status.lastOutcome, UpdateOutcome::Interrupted);
        EXPECT_EQ(status.blocksReceived, 0u); // the transfer was dropped
        EXPECT_EQ(client.Command(98).status, platform::kStatusNoDevice);
    }
    m_kernel.Plug(m_dac);
    {
        SimClient client(m_kernel);
        EXPECT_EQ(client.Command(98).byte, 0x14);
        SimClient::UpdateOptions options;
        options.closingBytes = 10; // one closing byte short
        EXPECT_EQ(client.SendUpdate(m_newImage, options), "");
        EXPECT_EQ(Status().phase, UpdatePhase::Finished);
        EXPECT_EQ(client.Command(98).byte, 0x14);
    }
    EXPECT_EQ(VersionAfterReplug(), 0x14);
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Interrupted);
}

TEST_F(FirmwareUpdateTest, ProtocolOutOfOrderIsRejected)
{
    SimClient client(m_kernel);
    // Start, poll and finish before ready.
    EXPECT_EQ(client.Command(80).byte, sim::kAnswerRejected);
    EXPECT_EQ(client.Command(126).byte, sim::kAnswerRejected);
    EXPECT_EQ(client.Command(113).byte, sim::kAnswerRejected);
    // Finish before the whole image arrived.
    SimClient::UpdateOptions options;
    options.stopAfterBlocks = 10;
    EXPECT_EQ(client.SendUpdate(m_newImage, options), "finish");
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Incomplete);
    // A poll inside a frame.
    ASSERT_EQ(client.Command(122).byte, 1);
    ASSERT_EQ(client.Command(80).byte, 1);
    client.Data(112);
    EXPECT_EQ(client.Command(126).byte, sim::kAnswerRejected);
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Corrupt);
    // A new ready starts over and may succeed.
    EXPECT_EQ(client.SendUpdate(m_newImage), "");
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Committed);
}

TEST_F(FirmwareUpdateTest, ScriptedAnswersReplaceTheAnswerButNotTheState)
{
    SimClient client(m_kernel);
    std::vector<sim::ScriptedReply> poll(50, sim::ScriptedReply::Answer(255));
    poll.push_back(sim::ScriptedReply::Answer(2));
    poll.push_back(sim::ScriptedReply::Answer(8));
    m_kernel.ScriptCommandReplies(m_dac, 126, poll);
    // Start answered 0 fifty times, 1 on the 51st send.
    std::vector<sim::ScriptedReply> start(50, sim::ScriptedReply::Answer(0));
    start.push_back(sim::ScriptedReply::Answer(1));
    m_kernel.ScriptCommandReplies(m_dac, 80, start);
    EXPECT_EQ(client.SendUpdate(m_newImage), "");
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Committed);

    // 51 busy answers in a row end the run; a failed call leaves the DAC untouched.
    m_kernel.ScriptCommandReplies(m_dac, 126, {sim::ScriptedReply::Answer(255)}, true);
    EXPECT_EQ(VersionAfterReplug(), 0x15);
    SimClient again(m_kernel);
    EXPECT_EQ(again.SendUpdate(m_oldImage), "status");
    m_kernel.ScriptCommandReplies(m_dac, 122, {sim::ScriptedReply::Fail(platform::kStatusError)});
    const auto phaseBefore = Status().phase;
    EXPECT_EQ(again.Command(122).status, platform::kStatusError);
    EXPECT_EQ(Status().phase, phaseBefore);
}

// The DAC drops off the bus right after it has answered the nth update message, commands and
// data bytes counted together: 49,158 leaves it after the third closing byte with its old
// image, 49,166 (a whole update) after the last one with the new image written.
TEST_F(FirmwareUpdateTest, UnplugAfterMessagesCountsCommandsAndDataBytes)
{
    const struct
    {
        std::uint32_t messages;
        std::uint32_t closingBytes;
        UpdateOutcome outcome;
        std::uint8_t versionAfterReplug;
    } cases[] = {{49158, 3, UpdateOutcome::Interrupted, 0x14},
                 {49166, 11, UpdateOutcome::Committed, 0x15}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.messages);
        std::vector<platform::Status> closing;
        {
            SimClient client(m_kernel);
            m_kernel.UnplugAfterMessages(m_dac, c.messages);
            SimClient::UpdateOptions options;
            options.closingBytes = 0;
            ASSERT_EQ(client.SendUpdate(m_newImage, options), "");
            for (int i = 0; i < 11; ++i)
                closing.push_back(client.Data(sim::kDataClosing));
        }
        const auto status = Status();
        EXPECT_FALSE(status.plugged);
        EXPECT_EQ(status.lastOutcome, c.outcome);
        EXPECT_EQ(std::count(closing.begin(), closing.end(), platform::kStatusSuccess),
                  static_cast<std::ptrdiff_t>(c.closingBytes));
        EXPECT_EQ(std::count(closing.begin(), closing.end(), platform::kStatusNoDevice),
                  static_cast<std::ptrdiff_t>(11 - c.closingBytes));
        m_kernel.Plug(m_dac);
        SimClient client(m_kernel);
        EXPECT_EQ(client.Command(sim::kCommandFirmwareVersion).byte, c.versionAfterReplug);
    }
}

// A DAC that does not take its image: the transfer goes as a good one does, the DAC waits for
// its re-plug, then boots the old image. Only the next transfer is affected.
TEST_F(FirmwareUpdateTest, KeepOldFirmwareAnswersAsUsualAndBootsTheOldImageOnce)
{
    m_kernel.KeepOldFirmware(m_dac);
    SimClient client(m_kernel);
    ASSERT_EQ(client.SendUpdate(m_newImage), "");
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Committed);
    EXPECT_EQ(Status().phase, UpdatePhase::AwaitingReplug);
    EXPECT_EQ(client.Command(98).byte, 0xFF);
    EXPECT_EQ(VersionAfterReplug(), 0x14);
    EXPECT_EQ(m_kernel.GetFirmwareImage(m_dac), m_oldImage);

    SimClient again(m_kernel);
    ASSERT_EQ(again.SendUpdate(m_newImage), "");
    EXPECT_EQ(VersionAfterReplug(), 0x15);
}
