// vuxa-zp33ctl's sleep and shutdown lock, out of process: the real program against a simulator
// service in this process (whose calls the test watches) and a private system bus with a
// stand-in login manager. Each run is a whole update at its real pace (about 34 s).
#include "CtlProcess.h"
#include "helpers/PrivateRuntime.h"
#include "helpers/PrivateSystemBus.h"
#include "helpers/ServiceFixture.h"
#include "helpers/StandInLogind.h"
#include "helpers/UpdateLockProbe.h"
#include "support/SleepInhibitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// The start of the warning on standard error when no lock is held. Tests count how often it
// appears and join the expected reason onto it.
const std::string kNotHeld = "vuxa-zp33ctl: sleep and shutdown are not held off during this "
                             "update: ";

// Counts overlapping matches, because each search resumes one past the last match: "aa" occurs
// twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class CtlSleepLockSlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The runtime folder must exist before the service endpoint is made, since the endpoint
        // lies inside it.
        ASSERT_TRUE(m_runtime.IsValid());
        // The user's fixed endpoint, inside the test's own runtime folder: where the program
        // looks.
        m_service = std::make_unique<InProcessService>(ipc::ServiceEndpoint::ForCurrentUser());
        // One simulated DAC, whose id Outcome reads and the last test unplugs and plugs again.
        m_dac = m_service->kernel->PlugNew();
    }

    sim::UpdateOutcome Outcome() const
    {
        // When there is no status for the DAC, a default DacStatus supplies the outcome.
        return m_service->kernel->GetStatus(m_dac).value_or(sim::DacStatus{}).lastOutcome;
    }

    // Runs `update --yes` with the probe watching; returns the result.
    CtlProcess::Result Update(UpdateLockProbe* probe)
    {
        // A case may follow a committed update of the same version: write it all the same.
        CtlProcess updater({"update", "--yes", "--allow-reinstall"});
        EXPECT_TRUE(updater.Started());
        // The probe needs the updater's pid to count the lock descriptors that process holds; the
        // last test passes no probe.
        if (probe != nullptr)
            probe->SetUpdater(updater.Pid());
        return updater.Wait();
    }

    // The single lock each test expects the program to request: what it blocks, the program name,
    // the reason text and the mode "block".
    const StandInLogind::Lock m_expected{SleepInhibitor::kWhat, "vuxa-zp33ctl",
                                         "Writing new firmware into the DAC", "block"};
    PrivateRuntime m_runtime;
    std::unique_ptr<InProcessService> m_service;
    sim::DacId m_dac = 0;
};
} // namespace

TEST_F(CtlSleepLockSlowTest, HoldsOneLockFromBeforeTheFirstUpdateMessageUntilTheRunHasEnded)
{
    if (const std::string missing = StandInLogind::Unavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.IsValid());
    StandInLogind logind(bus);
    ASSERT_TRUE(logind.IsValid());
    UpdateLockProbe probe(*m_service->kernel, logind);

    const CtlProcess::Result result = Update(&probe);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("System Update Finished"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(kNotHeld), std::string::npos) << result.err;
    EXPECT_EQ(Outcome(), sim::UpdateOutcome::Committed);

    // The lock must already be held when the first update message arrives and still be held at the
    // finish command, both times as one descriptor in the updater.
    for (const auto& [when, sample] :
         {std::pair{"at the first update message", probe.AtFirstMessage()},
          std::pair{"at the finish command", probe.AtFinish()}})
    {
        SCOPED_TRACE(when);
        ASSERT_TRUE(sample.has_value());
        EXPECT_EQ(sample->held, std::vector<StandInLogind::Lock>{m_expected});
        EXPECT_EQ(sample->updaterLockFds, 1u);
    }
    // After the program exits, the login manager must see the lock released.
    EXPECT_TRUE(logind.WaitUntilNoneHeld());
    // Exactly one request: the program asked for the lock once in the whole run.
    EXPECT_EQ(logind.Requests(), std::vector<StandInLogind::Lock>{m_expected});
}

TEST_F(CtlSleepLockSlowTest, AFailedUpdateReleasesItsLockToo)
{
    if (const std::string missing = StandInLogind::Unavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.IsValid());
    StandInLogind logind(bus);
    ASSERT_TRUE(logind.IsValid());
    UpdateLockProbe probe(*m_service->kernel, logind);
    // The DAC is unplugged after 300 update messages, so the update stops partway, the finish
    // command never comes and the exit code is 1.
    m_service->kernel->UnplugAfterMessages(m_dac, 300);

    const CtlProcess::Result result = Update(&probe);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(Outcome(), sim::UpdateOutcome::Interrupted);
    const auto atFirstMessage = probe.AtFirstMessage();
    ASSERT_TRUE(atFirstMessage.has_value());
    EXPECT_EQ(atFirstMessage->held, std::vector<StandInLogind::Lock>{m_expected});
    EXPECT_EQ(atFirstMessage->updaterLockFds, 1u);
    // No finish command was sent, so there is no sample for it.
    EXPECT_FALSE(probe.AtFinish().has_value());
    EXPECT_TRUE(logind.WaitUntilNoneHeld());
    EXPECT_EQ(logind.Requests(), std::vector<StandInLogind::Lock>{m_expected});
}

TEST_F(CtlSleepLockSlowTest, WithoutALockTheUpdateStillCommitsAndSaysSoOnce)
{
    struct Case
    {
        const char* name;
        PrivateSystemBus::Kind bus;
        bool silentLogind;
        // The text expected right after kNotHeld.
        const char* reason;
    };
    const Case cases[] = {
        {"no system bus", PrivateSystemBus::Kind::Absent, false,
         "the system bus cannot be reached ("},
        {"a login manager that never answers", PrivateSystemBus::Kind::Daemon, true,
         "the system bus did not answer within 500 ms"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        if (test.silentLogind && !StandInLogind::Unavailable().empty())
            continue;
        PrivateSystemBus bus(test.bus);
        ASSERT_TRUE(bus.IsValid());
        std::unique_ptr<StandInLogind> logind;
        if (test.silentLogind)
        {
            logind = std::make_unique<StandInLogind>(bus, StandInLogind::Behaviour::NeverAnswers);
            ASSERT_TRUE(logind->IsValid());
        }
        // Unplugging and plugging the DAC again before each case gives every update a freshly
        // plugged DAC.
        m_service->kernel->Unplug(m_dac);
        m_service->kernel->Plug(m_dac);

        const CtlProcess::Result result = Update(nullptr);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(Outcome(), sim::UpdateOutcome::Committed);
        // The warning must appear once, not once per attempt or per message.
        EXPECT_EQ(Occurrences(result.err, kNotHeld), 1u) << result.err;
        EXPECT_NE(result.err.find(kNotHeld + test.reason), std::string::npos) << result.err;
        if (logind)
        {
            // Even with no answer, the program sent its one request before timing out.
            EXPECT_EQ(logind->Requests(), std::vector<StandInLogind::Lock>{m_expected});
        }
    }
}
