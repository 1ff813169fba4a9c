// The power service asked over a private system bus: a stand-in on a bus of the test's own,
// no service, no bus, and a bus that takes the connection and never answers.
#include "support/PowerStatus.h"
#include "helpers/PrivateSystemBus.h"
#include "helpers/StandInUPower.h"

#include <gtest/gtest.h>

#include <memory>

TEST(PowerStatus, TellsWhatThePowerServiceSaysOrWhyItCouldNotAsk)
{
    // Each case sets up one kind of bus and, optionally, a UPower object with a supply, then gives
    // what PowerStatus must report; reason is matched as a prefix.
    struct Case
    {
        const char* name;
        PrivateSystemBus::Kind bus;
        std::optional<StandInUPower::Supply> supply; // none: no power service on the bus
        bool known;
        bool onBattery;
        double percentage;
        const char* reason;
    };
    // On mains the expected percentage is 0.0 although the supply carries 5.0, so a percentage is
    // expected only on battery. The no-bus reason stops at its opening parenthesis because the bus
    // error text follows it.
    const Case cases[] = {
        {"on battery at 5 %", PrivateSystemBus::Kind::Daemon, StandInUPower::Supply{true, 2, 5.0},
         true, true, 5.0, ""},
        {"on mains", PrivateSystemBus::Kind::Daemon, StandInUPower::Supply{false, 2, 5.0}, true,
         false, 0.0, ""},
        {"no power service", PrivateSystemBus::Kind::Daemon, std::nullopt, false, false, 0.0,
         "no power service (UPower) answers on the system bus"},
        {"no bus", PrivateSystemBus::Kind::Absent, std::nullopt, false, false, 0.0,
         "the system bus cannot be reached ("},
        {"a bus that never answers", PrivateSystemBus::Kind::Mute, std::nullopt, false, false, 0.0,
         "the system bus did not answer within 500 ms"},
    };
    // Unavailable() is empty when StandInUPower can run. Otherwise the Daemon cases are passed
    // over, the Absent and Mute cases still run, and the test is marked skipped at the end with
    // the message.
    const bool standInRuns = StandInUPower::Unavailable().empty();
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        if (test.bus == PrivateSystemBus::Kind::Daemon && !standInRuns)
            continue;
        PrivateSystemBus bus(test.bus);
        ASSERT_TRUE(bus.IsValid());
        std::unique_ptr<StandInUPower> upower;
        if (test.supply)
        {
            upower = std::make_unique<StandInUPower>(bus, *test.supply);
            ASSERT_TRUE(upower->IsValid());
        }
        // Built only after the bus and any UPower object exist, and then only read.
        const PowerStatus power;
        EXPECT_EQ(power.IsKnown(), test.known);
        EXPECT_EQ(power.OnBattery(), test.onBattery);
        EXPECT_EQ(power.Percentage(), test.percentage);
        if (test.known && test.onBattery)
        {
            EXPECT_EQ(power.DisplayType(), PowerStatus::kTypeBattery);
        }
        // rfind with position 0 is a prefix test, so the empty reasons of the known cases match
        // any text.
        EXPECT_EQ(power.Reason().rfind(test.reason, 0), 0u) << power.Reason();
    }
    if (!standInRuns)
        GTEST_SKIP() << StandInUPower::Unavailable();
}
