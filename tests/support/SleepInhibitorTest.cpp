/*
 * Tests the sleep inhibitor against a private system bus served by a StandInLogind. The cases
 * cover a held lock, its release by Release() or by destruction, a retry without the lid switch
 * when the full request is refused, and the reason text when there is no bus, no login manager, a
 * refusal or silence. Every inhibitor is built through AskWithinGuard on another thread, so a hang
 * shows up as a failure. StandInLogind records each request (Requests), the locks it currently
 * holds (Held) and the open lock descriptors per process (LockFds), and the tests compare these
 * with expected Lock values.
 */
#include "support/SleepInhibitor.h"

#include "helpers/PrivateSystemBus.h"
#include "helpers/StandInLogind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <unistd.h>

namespace
{
// Both strings go into every expected Lock, so the inhibitor must pass them to the login manager
// unchanged.
const std::string kWho = "vuxa-test";
const std::string kWhy = "Testing the lock";

using Lock = StandInLogind::Lock;

// Asks for the lock on another thread and waits, as a failure guard far above the
// inhibitor's own limit and far below the bus library's defaults (25 s for an answer, 90 s
// for a connection), so that an inhibitor that waits for the bus fails here.
std::unique_ptr<SleepInhibitor> AskWithinGuard()
{
    auto asking =
        std::async(std::launch::async, [] { return std::make_unique<SleepInhibitor>(kWho, kWhy); });
    // After 15 s a failure is recorded, but get() below still waits until the constructor returns.
    if (asking.wait_for(std::chrono::seconds(15)) != std::future_status::ready)
        ADD_FAILURE() << "the inhibitor waited for the bus";
    return asking.get();
}

} // namespace

TEST(SleepInhibitor, HoldsOneBlockingLockForSleepShutdownAndTheLidUntilReleased)
{
    // Only the tests that need StandInLogind are skipped when it cannot run; the bus-less cases
    // below need none.
    if (const std::string missing = StandInLogind::Unavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.IsValid());
    StandInLogind logind(bus);
    ASSERT_TRUE(logind.IsValid());
    // What the login manager must hold: the full kWhat, both strings, and the mode "block".
    const Lock expected{SleepInhibitor::kWhat, kWho, kWhy, "block"};

    {
        const std::unique_ptr<SleepInhibitor> inhibitor = AskWithinGuard();
        ASSERT_TRUE(inhibitor->IsHeld()) << inhibitor->Reason();
        EXPECT_EQ(inhibitor->What(), SleepInhibitor::kWhat);
        EXPECT_EQ(inhibitor->Reason(), "");
        EXPECT_EQ(logind.Held(), std::vector<Lock>{expected});
        // Exactly one lock descriptor is open for this process.
        EXPECT_EQ(logind.LockFds(::getpid()).size(), 1u);

        inhibitor->Release();
        EXPECT_FALSE(inhibitor->IsHeld());
        // The descriptor is gone as soon as Release returns, while the held list is only awaited
        // through WaitUntilNoneHeld.
        EXPECT_TRUE(logind.LockFds(::getpid()).empty());
        EXPECT_TRUE(logind.WaitUntilNoneHeld());
        // A second Release on a lock already released must simply return.
        inhibitor->Release();
    }
    {
        // The lock ends with the object too.
        const std::unique_ptr<SleepInhibitor> inhibitor = AskWithinGuard();
        ASSERT_TRUE(inhibitor->IsHeld()) << inhibitor->Reason();
        EXPECT_EQ(logind.LockFds(::getpid()).size(), 1u);
    }
    EXPECT_TRUE(logind.LockFds(::getpid()).empty());
    EXPECT_TRUE(logind.WaitUntilNoneHeld());
    // Two objects give two identical requests, so each one asked exactly once.
    EXPECT_EQ(logind.Requests(), (std::vector<Lock>{expected, expected}));
}

TEST(SleepInhibitor, AsksAgainWithoutTheLidSwitchWhenThatIsRefused)
{
    if (const std::string missing = StandInLogind::Unavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.IsValid());
    StandInLogind logind(bus, StandInLogind::Behaviour::RefusesLidSwitch);
    ASSERT_TRUE(logind.IsValid());

    const std::unique_ptr<SleepInhibitor> inhibitor = AskWithinGuard();
    ASSERT_TRUE(inhibitor->IsHeld()) << inhibitor->Reason();
    EXPECT_EQ(inhibitor->What(), SleepInhibitor::kWhatWithoutLidSwitch);
    const Lock withoutLid{SleepInhibitor::kWhatWithoutLidSwitch, kWho, kWhy, "block"};
    EXPECT_EQ(logind.Held(), std::vector<Lock>{withoutLid});
    // The refused full request is recorded first, then the retry without the lid switch.
    EXPECT_EQ(logind.Requests(),
              (std::vector<Lock>{{SleepInhibitor::kWhat, kWho, kWhy, "block"}, withoutLid}));
    EXPECT_EQ(logind.LockFds(::getpid()).size(), 1u);
}

TEST(SleepInhibitor, HoldsNothingAndSaysWhyWithoutABusThatAnswers)
{
    struct Case
    {
        const char* name;
        PrivateSystemBus::Kind kind;
        const char* reason;
    };
    const Case cases[] = {
        {"no bus", PrivateSystemBus::Kind::Absent, "the system bus cannot be reached ("},
        {"a bus that never answers", PrivateSystemBus::Kind::Mute,
         "the system bus did not answer within 500 ms"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        PrivateSystemBus bus(test.kind);
        ASSERT_TRUE(bus.IsValid());
        const std::unique_ptr<SleepInhibitor> inhibitor = AskWithinGuard();
        EXPECT_FALSE(inhibitor->IsHeld());
        // What() stays empty whenever nothing is held.
        EXPECT_EQ(inhibitor->What(), "");
        // Prefix match: the no-bus reason ends at "(" because the bus error follows it.
        EXPECT_EQ(inhibitor->Reason().rfind(test.reason, 0), 0u) << inhibitor->Reason();
    }
}

TEST(SleepInhibitor, HoldsNothingAndSaysWhyWhenTheLoginManagerIsAbsentRefusesOrIsSilent)
{
    if (const std::string missing = StandInLogind::Unavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    const Lock full{SleepInhibitor::kWhat, kWho, kWhy, "block"};
    const Lock withoutLid{SleepInhibitor::kWhatWithoutLidSwitch, kWho, kWhy, "block"};
    struct Case
    {
        const char* name;
        std::optional<StandInLogind::Behaviour> behaviour; // none: no login manager at all
        const char* reason;
        std::vector<Lock> requests;
    };
    // A refusal is retried once without the lid switch, so two requests are recorded; silence gets
    // no retry.
    const Case cases[] = {
        {"no login manager",
         std::nullopt,
         "no login manager (systemd-logind) answers on the system bus",
         {}},
        {"every lock refused",
         StandInLogind::Behaviour::Refuses,
         "the login manager refused the lock: Permission denied "
         "(org.freedesktop.DBus.Error.AccessDenied)",
         {full, withoutLid}},
        // Asked once: a login manager that does not answer is not asked again.
        {"a login manager that never answers",
         StandInLogind::Behaviour::NeverAnswers,
         "the system bus did not answer within 500 ms",
         {full}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        PrivateSystemBus bus;
        ASSERT_TRUE(bus.IsValid());
        std::unique_ptr<StandInLogind> logind;
        if (test.behaviour)
        {
            logind = std::make_unique<StandInLogind>(bus, *test.behaviour);
            ASSERT_TRUE(logind->IsValid());
        }
        const std::unique_ptr<SleepInhibitor> inhibitor = AskWithinGuard();
        EXPECT_FALSE(inhibitor->IsHeld());
        EXPECT_EQ(inhibitor->What(), "");
        // Unlike the bus-less cases, the reason must match in full.
        EXPECT_EQ(inhibitor->Reason(), test.reason);
        if (logind)
        {
            EXPECT_EQ(logind->Requests(), test.requests);
            // A failed attempt leaves no lock descriptor open.
            EXPECT_TRUE(logind->LockFds(::getpid()).empty());
        }
    }
}
