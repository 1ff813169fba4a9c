/*
 * Runs the service as a separate process and drives a simulated DAC through it, with a
 * ServiceBackend installed as the default backend. One test sends a whole firmware update, checks
 * the JSON-lines transcript of custom messages step by step, and confirms that a replug shows the
 * new firmware. The other kills the service mid-poll and mid-update, then checks that calls fail
 * and that the DAC is reported terminated. RunSteps is the shared driver for update sequences.
 */
#include "ServiceFixture.h"

#include "platform/ScopedDefaultBackend.h"
#include "sim/FirmwareImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

using namespace platform;

namespace
{
// Sends the steps one by one; a failed call or an unaccepted command answer ends the run.
// progress counts the steps done. Returns the index of the failing step, or -1.
long RunSteps(const DacWatcher& watcher, const std::vector<UpdateStep>& steps,
              const std::function<void(std::size_t)>& progress = {})
{
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        std::uint8_t reply = 0;
        // A step of type 402 counts as accepted only if it answers 1; other types need only a
        // successful call.
        if (watcher.Custom(steps[i].type, steps[i].byte, &reply) != kStatusSuccess ||
            (steps[i].type == 402 && reply != 1))
            return static_cast<long>(i);
        if (progress)
            progress(i + 1);
    }
    return -1;
}

class ServiceProcessSlowTest : public ::testing::Test
{
protected:
    TempEndpoint m_temp;
    // Initialised from m_temp, which is declared first and so is already constructed.
    ServiceEndpoint m_endpoint = m_temp.Endpoint();
};
} // namespace

TEST_F(ServiceProcessSlowTest, AFullUpdateThroughTheServiceLeavesTheExactTranscriptAndTheNewImage)
{
    ServiceProcess process(m_endpoint);
    ASSERT_TRUE(process.Started());
    const std::string transcript = m_temp.Root() + "/calls.jsonl";
    ASSERT_EQ(process.Command({"plug"}), 0);
    ASSERT_EQ(process.Command({"transcript", transcript}), 0);

    auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(m_endpoint));
    ScopedDefaultBackend installed(backend);
    const std::vector<std::uint8_t> image = sim::MakeFirmwareImage(0x15, 7);
    const std::vector<UpdateStep> steps = UpdateSequence(image);
    {
        // The inner scope ends the watcher before the transcript is switched off, so all of its
        // calls are recorded.
        DacWatcher watcher;
        ASSERT_TRUE(watcher.WaitForPublished(1));
        ASSERT_EQ(watcher.Open(watcher.Published()[0]), kStatusSuccess);
        ASSERT_EQ(RunSteps(watcher, steps), -1);
        std::uint8_t firmware = 0;
        ASSERT_EQ(watcher.Custom(402, 98, &firmware), kStatusSuccess);
        EXPECT_EQ(firmware, sim::kFirmwareRebooting);
        watcher.Close();
    }
    ASSERT_EQ(process.Command({"transcript", "off"}), 0);

    // Every custom message, in order, with the DAC's answers.
    std::ifstream lines(transcript);
    // Each line must match whole: a time in microseconds, the fixed serial, a selector, a numeric
    // status, and a type, byte and reply that may each be null.
    const std::regex shape(
        R"(\{"t_us":(\d+),"serial":"ZP33-000001","selector":(\d+),"type":(\d+|null),)"
        R"("byte":(\d+|null),"status":(\d+),"reply":(\d+|null)\})");
    std::vector<UpdateStep> seen;
    std::string line;
    std::size_t lineCount = 0;
    unsigned long long lastTime = 0;
    while (std::getline(lines, line))
    {
        ++lineCount;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        const unsigned long long time = std::stoull(match[1]);
        EXPECT_GE(time, lastTime);
        lastTime = time;
        // Every recorded call, including those outside the update, is expected to have status 0.
        EXPECT_EQ(match[5], "0") << line;
        // Only selector 29 carries a type and byte; other lines must have both null and are left
        // out of the step comparison.
        if (match[2] != "29")
        {
            EXPECT_EQ(match[3], "null");
            EXPECT_EQ(match[4], "null");
            continue;
        }
        const UpdateStep step{static_cast<std::uint32_t>(std::stoul(match[3])),
                              static_cast<std::uint8_t>(std::stoul(match[4]))};
        // The firmware read made after the sequence is not an update step, so it is checked and
        // then skipped.
        if (step.type == 402 && step.byte == 98)
        {
            EXPECT_EQ(match[6], "255") << "the firmware read after the update";
            continue;
        }
        if (step.type == 402)
            EXPECT_EQ(match[6], "1") << "command " << int(step.byte) << " at " << seen.size();
        seen.push_back(step);
    }
    // There are more lines than steps because calls other than the update steps are recorded too.
    EXPECT_GT(lineCount, steps.size());
    ASSERT_EQ(seen.size(), steps.size());
    EXPECT_TRUE(seen == steps);
    // 2 + 4096 * 12 + 1 + 11 = 49166 steps for this image.
    EXPECT_EQ(steps.size(), 2u + 4096u * 12u + 1u + 11u);

    // Plugged in again, the DAC runs the new image.
    std::string status;
    ASSERT_EQ(process.Command({"status"}, &status), 0);
    EXPECT_NE(status.find("update    committed"), std::string::npos) << status;
    // Before the replug, status still reports the old firmware; the new version appears only after
    // an unplug and a plug.
    EXPECT_NE(status.find("firmware  1.0.4 (0x14), answers 0xFF"), std::string::npos) << status;
    ASSERT_EQ(process.Command({"unplug"}), 0);
    ASSERT_EQ(process.Command({"plug"}), 0);
    ASSERT_EQ(process.Command({"status"}, &status), 0);
    EXPECT_NE(status.find("firmware  1.0.5 (0x15), answers 0x15"), std::string::npos) << status;
    backend->Stop();
}

TEST_F(ServiceProcessSlowTest, AServiceKilledWhilePollingOrUpdatingTerminatesItsDacAndFailsTheCalls)
{
    auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(m_endpoint));
    ScopedDefaultBackend installed(backend);
    DacWatcher watcher;

    for (const bool updating : {false, true})
    {
        SCOPED_TRACE(updating ? "during an update" : "during polling");
        ServiceProcess process(m_endpoint);
        ASSERT_TRUE(process.Started());
        ASSERT_EQ(process.Command({"plug"}), 0);
        const std::size_t published = watcher.Published().size();
        const std::size_t terminated = watcher.Terminated().size();
        ASSERT_TRUE(watcher.WaitForPublished(published + 1));
        ASSERT_EQ(watcher.Open(watcher.Published().back()), kStatusSuccess);

        std::mutex mutex;
        std::condition_variable changed;
        std::size_t done = 0;
        // -2 means the worker has not finished; -1 means it ran to the end without a failure; any
        // other value is the failing index.
        long failedAt = -2;
        Status pollFailure = kStatusSuccess;
        // The worker calls this after each successful step or poll, so the test thread can wait
        // for progress.
        auto report = [&](std::size_t count)
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = count;
            changed.notify_all();
        };
        std::thread worker(
            [&]
            {
                long result = -1;
                if (updating)
                {
                    result =
                        RunSteps(watcher, UpdateSequence(sim::MakeFirmwareImage(0x15)), report);
                }
                else
                {
                    // Polls the status until a read fails (bounded: the service is killed early).
                    for (std::size_t i = 0; i < 1000000; ++i)
                    {
                        std::uint32_t state = 0;
                        std::uint32_t rate = 0;
                        const Status status = watcher.GetStatusInfo(state, rate);
                        if (status != kStatusSuccess)
                        {
                            pollFailure = status;
                            result = static_cast<long>(i);
                            break;
                        }
                        report(i + 1);
                    }
                }
                std::lock_guard<std::mutex> lock(mutex);
                failedAt = result;
                changed.notify_all();
            });
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The kill waits until 500 steps are done, so it lands mid-run, which the checks on
            // failedAt rely on.
            ASSERT_TRUE(
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return done >= 500; }));
        }
        process.Kill();
        {
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_TRUE(
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return failedAt != -2; }));
        }
        worker.join();
        // Both runs must fail only after the 500 reports. A failed poll must carry a non-success
        // status, and an update must stop before 4096 * 12 = 49152 steps.
        EXPECT_GE(failedAt, 500);
        if (!updating)
            EXPECT_NE(pollFailure, kStatusSuccess);
        else
            EXPECT_LT(failedAt, 4096 * 12);

        // The DAC is reported gone through the run loop; its calls keep failing.
        ASSERT_TRUE(watcher.WaitForTerminated(terminated + 1));
        std::uint32_t state = 0;
        std::uint32_t rate = 0;
        // Once the DAC is terminated, the watcher's calls return kStatusNoDevice instead of
        // reaching the dead service.
        EXPECT_EQ(watcher.GetStatusInfo(state, rate), kStatusNoDevice);
        watcher.Close();
    }
    backend->Stop();
}
