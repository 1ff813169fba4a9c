// The window's sleep and shutdown lock, out of process: the real updater on a display of the
// test's own, against a simulator service in this process (whose calls the test watches) and a
// private system bus with a stand-in login manager.
#include "AppProcessFixture.h"
#include "ProductInfo.h"
#include "app/Application.h"
#include "helpers/PrivateSystemBus.h"
#include "helpers/ServiceFixture.h"
#include "helpers/StandInLogind.h"
#include "helpers/UpdateLockProbe.h"
#include "support/SleepInhibitor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
const StandInLogind::Lock kExpected{SleepInhibitor::kWhat, ProductInfo::kName,
                                    "Writing new firmware into the DAC", "block"};

class AppSleepLock : public AppProcessFixture
{
protected:
    void StartService() override
    {
        m_inProcess = std::make_unique<InProcessService>(ipc::ServiceEndpoint::ForCurrentUser());
    }

    void TearDown() override
    {
        m_app.reset();
        m_inProcess.reset();
        AppProcessFixture::TearDown();
    }

    sim::SimKernel& Kernel() { return *m_inProcess->kernel; }

    // Starts the updater, presses Update and waits for the box that ends the run; the updater
    // still runs and shows it.
    void RunUpdateUntilTheBox(UpdateLockProbe* probe, const juce::String& boxTitle)
    {
        StartUpdater();
        if (probe != nullptr)
            probe->SetUpdater(m_app->Pid());
        StartUpdateByClick();
        ASSERT_TRUE(WaitFor([&] { return WindowId(boxTitle).has_value(); }, 120000))
            << "no box " << boxTitle << "; update " << UpdateLine();
        ASSERT_TRUE(m_app->Running());
    }

    std::unique_ptr<InProcessService> m_inProcess;
};

} // namespace

// The lock is there when the DAC receives the first update message and the finish command,
// and gone (from the updater's open files too) while the updater shows the result.
TEST_F(AppSleepLock, HeldFromBeforeTheFirstUpdateMessageUntilTheRunHasEnded)
{
    if (const std::string missing = StandInLogind::Unavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.IsValid());
    StandInLogind logind(bus);
    ASSERT_TRUE(logind.IsValid());
    UpdateLockProbe probe(Kernel(), logind);

    RunUpdateUntilTheBox(&probe, "System Update Finished");
    EXPECT_TRUE(UpdateLine().startsWith("committed")) << UpdateLine();
    for (const auto& [when, sample] :
         {std::pair{"at the first update message", probe.AtFirstMessage()},
          std::pair{"at the finish command", probe.AtFinish()}})
    {
        SCOPED_TRACE(when);
        ASSERT_TRUE(sample.has_value());
        EXPECT_EQ(sample->held, std::vector<StandInLogind::Lock>{kExpected});
        EXPECT_EQ(sample->updaterLockFds, 1u);
    }
    EXPECT_TRUE(logind.LockFds(m_app->Pid()).empty());
    EXPECT_TRUE(logind.WaitUntilNoneHeld());
    EXPECT_EQ(logind.Requests(), std::vector<StandInLogind::Lock>{kExpected});
}

// A run that fails half-way gives the lock back as well, and the updater goes on.
TEST_F(AppSleepLock, AFailedUpdateReleasesItsLockToo)
{
    if (const std::string missing = StandInLogind::Unavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.IsValid());
    StandInLogind logind(bus);
    ASSERT_TRUE(logind.IsValid());
    UpdateLockProbe probe(Kernel(), logind);
    ASSERT_TRUE(Simulator({"fault", "unplug-after", "300"}).has_value());

    RunUpdateUntilTheBox(&probe, "Error");
    const auto atFirstMessage = probe.AtFirstMessage();
    ASSERT_TRUE(atFirstMessage.has_value());
    EXPECT_EQ(atFirstMessage->held, std::vector<StandInLogind::Lock>{kExpected});
    EXPECT_EQ(atFirstMessage->updaterLockFds, 1u);
    EXPECT_FALSE(probe.AtFinish().has_value());
    EXPECT_TRUE(logind.LockFds(m_app->Pid()).empty());
    EXPECT_TRUE(logind.WaitUntilNoneHeld());
    EXPECT_EQ(logind.Requests(), std::vector<StandInLogind::Lock>{kExpected});
}

// Without a system bus the update runs as before, and the window says nothing of the lock:
// nothing of it on the error stream.
TEST_F(AppSleepLock, WithoutABusTheUpdateRunsAndTheWindowSaysNothingNew)
{
    PrivateSystemBus bus(PrivateSystemBus::Kind::Absent);
    ASSERT_TRUE(bus.IsValid());
    ASSERT_TRUE(Simulator({"fault", "unplug-after", "300"}).has_value());

    RunUpdateUntilTheBox(nullptr, "Error");
    EXPECT_TRUE(UpdateLine().startsWith("interrupted")) << UpdateLine();
    EXPECT_FALSE(UpdaterErrors().containsIgnoreCase("sleep")) << UpdaterErrors();
    EXPECT_FALSE(UpdaterErrors().containsIgnoreCase("bus")) << UpdaterErrors();
}
