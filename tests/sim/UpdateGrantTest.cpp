#include "SimClient.h"

#include "sim/FirmwareImage.h"
#include "sim/SimKernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using platform::kStatusExclusiveAccess;
using platform::kStatusSuccess;
using sim::UpdateOutcome;

namespace
{
class UpdateGrantTest : public ::testing::Test
{
protected:
    UpdateGrantTest() : m_dac(m_kernel.PlugNew()) {}

    sim::DacStatus Status() { return *m_kernel.GetStatus(m_dac); }

    void Replug()
    {
        m_kernel.Unplug(m_dac);
        m_kernel.Plug(m_dac);
    }

    sim::SimKernel m_kernel;
    const sim::DacId m_dac;
    const std::vector<std::uint8_t> m_newImage = sim::MakeFirmwareImage(0x15, 7);
};
} // namespace

TEST_F(UpdateGrantTest, AnotherConnectionsUpdateMessagesAreRefusedFromReadyToTheLastClosingByte)
{
    SimClient first(m_kernel);
    SimClient second(m_kernel);
    ASSERT_EQ(first.Command(122).byte, 1);

    // Every update message of the other connection is refused and never reaches the DAC.
    EXPECT_EQ(second.Command(122).status, kStatusExclusiveAccess);
    EXPECT_EQ(second.Command(80).status, kStatusExclusiveAccess);
    EXPECT_EQ(second.Data(112), kStatusExclusiveAccess);
    EXPECT_EQ(second.Data(sim::kDataSignalDsd), kStatusExclusiveAccess);
    EXPECT_EQ(second.Command(126).status, kStatusExclusiveAccess);
    EXPECT_EQ(second.Command(113).status, kStatusExclusiveAccess);
    const std::vector<sim::CallRecord> log = m_kernel.GetCallLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().status, kStatusExclusiveAccess);
    EXPECT_FALSE(log.back().replyByte0.has_value());
    // Its questions are answered.
    EXPECT_EQ(second.Command(98).status, kStatusSuccess);
    EXPECT_EQ(second.Command(98).byte, 0x14);
    EXPECT_EQ(second.Command(87).status, kStatusSuccess);

    // The holder's run is untouched by all that and commits the image.
    ASSERT_EQ(first.SendUpdate(m_newImage), "");
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Committed);
    EXPECT_EQ(Status().signalType, 0);

    // The run has ended: the other connection is answered by the DAC again (which refuses a
    // new ready until it is plugged in again), and after a re-plug may update itself.
    const SimClient::Answer ready = second.Command(122);
    EXPECT_EQ(ready.status, kStatusSuccess);
    EXPECT_EQ(ready.byte, sim::kAnswerRejected);
    Replug();
    SimClient later(m_kernel);
    EXPECT_EQ(later.SendUpdate(sim::MakeFirmwareImage(0x16)), "");
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Committed);
}

TEST_F(UpdateGrantTest, TheGrantEndsWithAFailedRunAClosedConnectionOrAnUnplug)
{
    struct Case
    {
        const char* name;
        // Starts a run on the holder's connection and ends it some way; the holder may be
        // reset (closed).
        std::function<void(std::unique_ptr<SimClient>& holder)> endRun;
    };
    const std::vector<std::uint8_t> image = m_newImage;
    const Case cases[] = {
        {"a corrupt frame",
         [&](std::unique_ptr<SimClient>& holder)
         {
             SimClient::UpdateOptions options;
             options.tamper = [](std::uint32_t block, std::vector<std::uint8_t>& frame)
             {
                 if (block == 3)
                     frame.back() ^= 0xFF;
             };
             EXPECT_EQ(holder->SendUpdate(image, options), "status");
         }},
        {"the holder's connection closed",
         [&](std::unique_ptr<SimClient>& holder)
         {
             ASSERT_EQ(holder->Command(122).byte, 1);
             ASSERT_EQ(holder->Command(80).byte, 1);
             holder.reset();
         }},
        {"the DAC unplugged and plugged in again",
         [&](std::unique_ptr<SimClient>& holder)
         {
             ASSERT_EQ(holder->Command(122).byte, 1);
             Replug();
         }},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        auto holder = std::make_unique<SimClient>(m_kernel);
        test.endRun(holder);
        SimClient other(m_kernel);
        ASSERT_TRUE(other.IsOpen());
        EXPECT_EQ(other.SendUpdate(image), "");
        EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Committed);
        Replug();
    }
}

TEST_F(UpdateGrantTest, AHolderThatFallsSilentLosesTheGrantAfterTheIdleTime)
{
    std::uint64_t now = 0;
    m_kernel.SetClock([&now] { return now; });
    constexpr std::uint64_t idle = sim::SimKernel::kUpdateGrantIdleMicros;

    SimClient first(m_kernel);
    SimClient second(m_kernel);
    ASSERT_EQ(first.Command(122).byte, 1);
    now = idle - 1;
    EXPECT_EQ(second.Command(122).status, kStatusExclusiveAccess);
    // Each of the holder's update messages renews the grant.
    ASSERT_EQ(first.Command(80).byte, 1);
    now += idle - 1;
    EXPECT_EQ(second.Command(122).status, kStatusExclusiveAccess);
    // A refused message renews nothing; the holder's silence ends the grant.
    now += 1;
    const SimClient::Answer ready = second.Command(122);
    EXPECT_EQ(ready.status, kStatusSuccess);
    EXPECT_EQ(ready.byte, 1);
    // The grant has passed to the other connection: the former holder is refused now.
    EXPECT_EQ(first.Data(112), kStatusExclusiveAccess);
    EXPECT_EQ(second.SendUpdate(m_newImage), "");
    EXPECT_EQ(Status().lastOutcome, UpdateOutcome::Committed);
}

TEST_F(UpdateGrantTest, AnyConnectionMayAskWhoHoldsTheGrantWithoutTakingIt)
{
    std::uint64_t now = 0;
    m_kernel.SetClock([&now] { return now; });
    SimClient first(m_kernel);
    SimClient second(m_kernel);
    const auto ask = [](SimClient& client)
    {
        const platform::CallMethodReply reply = client.Call(30, {}, {}, 1);
        EXPECT_EQ(reply.status, kStatusSuccess);
        return reply.scalarOutput.size() == 1 ? reply.scalarOutput[0] : 99;
    };
    // 0 none, 1 the asking connection, 2 another one.
    EXPECT_EQ(ask(first), 0u);
    EXPECT_EQ(Status().updateHolder, 0u);
    // Asking takes nothing: the other connection may still start a run.
    ASSERT_EQ(second.Command(122).byte, 1);
    EXPECT_EQ(ask(first), 2u);
    EXPECT_EQ(ask(second), 1u);
    EXPECT_NE(Status().updateHolder, 0u);
    // The query never reaches the DAC, and a wrong shape is refused.
    EXPECT_EQ(Status().phase, sim::UpdatePhase::Ready);
    EXPECT_EQ(first.Call(30).status, platform::kStatusBadArgument);
    // A holder gone quiet holds nothing for the others any more.
    now = sim::SimKernel::kUpdateGrantIdleMicros;
    EXPECT_EQ(ask(first), 0u);
    EXPECT_EQ(Status().updateHolder, 0u);
    EXPECT_EQ(ask(second), 1u);
    // The end of the run ends the grant.
    now = 0;
    ASSERT_EQ(second.SendUpdate(m_newImage), "");
    EXPECT_EQ(ask(first), 0u);
    EXPECT_EQ(ask(second), 0u);
}
