// vuxa-zp33ctl update --ignore-power on a battery below the threshold: the real program
// against a simulator service of the test's own and a private system bus with a stand-in
// power service. One whole update at its real pace (about 34 s).
#include "CtlFixture.h"
#include "helpers/PrivateSystemBus.h"
#include "helpers/StandInUPower.h"

#include <gtest/gtest.h>

class CtlPowerSlowTest : public CtlFixture
{
};

TEST_F(CtlPowerSlowTest, IgnorePowerWritesTheWholeImageOnALowBattery)
{
    if (const std::string missing = StandInUPower::Unavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.IsValid());
    StandInUPower upower(bus, {true, 2, 5.0});
    ASSERT_TRUE(upower.IsValid());
    Sim({"plug"});
    const std::string transcript =
        m_runtime.getFile().getFullPathName().toStdString() + "/override.jsonl";
    Sim({"transcript", transcript});

    const CtlProcess::Result result = CtlProcess::Run({"update", "--yes", "--ignore-power"});
    Sim({"transcript", "off"});

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "System Update Finished\nPlease reconnect VUXA USBDAC.\n"))
        << result.out;
    // The power service is not asked, so nothing is said about it.
    EXPECT_FALSE(Contains(result.err, "power supply")) << result.err;
    EXPECT_EQ(UpdateMessagesIn(transcript), 49166);
    EXPECT_TRUE(Contains(SimStatus(), "committed")) << SimStatus();
}
