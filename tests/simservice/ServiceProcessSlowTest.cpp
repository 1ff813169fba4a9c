/*
 * Slow end-to-end tests that run the simulator service as a separate process and reach it the way
 * a real client would. ServiceProcess starts the program and sends it command-line commands such
 * as plug, transcript and status. A ServiceBackend installed by ScopedDefaultBackend routes every
 * DacWatcher call over the service's socket. The tests cover a full update, with the recorded
 * transcript checked against the update sequence; a service killed in the middle of polling or
 * updating; the daemon detaching from its caller; and a stopped service being reported as busy
 * rather than absent.
 */
#include "helpers/ServiceFixture.h"

#include "platform/ScopedDefaultBackend.h"
#include "sim/FirmwareImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace ipc;

// Declared so that posix_spawn can hand this process's own environment to the daemon starter.
extern char** environ;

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
        // A step fails on any non-success status, and a type-402 step also fails when its reply
        // byte is not 1. The returned index is therefore that of the first call that went wrong;
        // for example, a kill during an update reports the step whose call lost the service.
        if (watcher.Custom(steps[i].type, steps[i].byte, &reply) != kStatusSuccess ||
            (steps[i].type == 402 && reply != 1))
            return static_cast<long>(i);
        // progress gets i + 1, the number of steps completed so far, which is what the kill test
        // waits on to reach 500.
        if (progress)
            progress(i + 1);
    }
    // Every step was accepted; an empty step list also ends here.
    return -1;
}

class ServiceProcessSlowTest : public ::testing::Test
{
protected:
    TempEndpoint m_temp;
    // This initializer reads m_temp, which works only because m_temp is declared first and so is
    // constructed first.
    ServiceEndpoint m_endpoint = m_temp.Endpoint();
};
} // namespace

TEST_F(ServiceProcessSlowTest, AFullUpdateThroughTheServiceLeavesTheExactTranscriptAndTheNewImage)
{
    ServiceProcess process(m_endpoint);
    ASSERT_TRUE(process.Started());
    const std::string transcript = m_temp.Root() + "/calls.jsonl";
    ASSERT_EQ(process.Command({"plug"}), 0);
    // Recording starts only after the DAC is plugged in, so the file holds just the calls made
    // through the watcher below.
    ASSERT_EQ(process.Command({"transcript", transcript}), 0);

    auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(m_endpoint));
    // The default backend is installed before the DacWatcher is constructed, so the watcher's
    // calls go through this service's socket.
    ScopedDefaultBackend installed(backend);
    const std::vector<std::uint8_t> image = sim::MakeFirmwareImage(0x15, 7);
    const std::vector<UpdateStep> steps = UpdateSequence(image);
    {
        DacWatcher watcher;
        ASSERT_TRUE(watcher.WaitForPublished(1));
        ASSERT_EQ(watcher.Open(watcher.Published()[0]), kStatusSuccess);
        // The whole sequence has to pass with no refused step before the firmware read below.
        ASSERT_EQ(RunSteps(watcher, steps), -1);
        std::uint8_t firmware = 0;
        ASSERT_EQ(watcher.Custom(402, 98, &firmware), kStatusSuccess);
        EXPECT_EQ(firmware, sim::kFirmwareRebooting);
        watcher.Close();
    }
    // Recording is switched off before the file is read, so the service has finished writing the
    // calls being checked.
    ASSERT_EQ(process.Command({"transcript", "off"}), 0);

    // Every custom message, in order, with the DAC's answers.
    std::ifstream lines(transcript);
    // Each line is one object with its keys in a fixed order. type, byte and reply may be null,
    // and the serial is the one the first plugged DAC gets by default.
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
        // Timestamps never go backwards from one line to the next.
        EXPECT_GE(time, lastTime);
        lastTime = time;
        EXPECT_EQ(match[5], "0") << line;
        // Only selector-29 lines carry a type and a byte. All other calls must have both null and
        // are left out of the comparison with the steps.
        if (match[2] != "29")
        {
            EXPECT_EQ(match[3], "null");
            EXPECT_EQ(match[4], "null");
            continue;
        }
        const UpdateStep step{static_cast<std::uint32_t>(std::stoul(match[3])),
                              static_cast<std::uint8_t>(std::stoul(match[4]))};
        // The firmware read made after the update is recognised by its type and byte and kept out
        // of seen, so that seen can equal steps exactly.
        if (step.type == 402 && step.byte == 98)
        {
            EXPECT_EQ(match[6], "255") << "the firmware read after the update";
            continue;
        }
        if (step.type == 402)
        {
            // The recorded reply of each type-402 step must be 1, the same acceptance rule that
            // RunSteps applies.
            EXPECT_EQ(match[6], "1") << "command " << int(step.byte) << " at " << seen.size();
        }
        seen.push_back(step);
    }
    // The file holds more lines than there are steps, because it also records the non-29 calls and
    // the final firmware read.
    EXPECT_GT(lineCount, steps.size());
    ASSERT_EQ(seen.size(), steps.size());
    EXPECT_TRUE(seen == steps);
    // 2 + 49152 + 1 + 11 gives 49166 steps for this image.
    EXPECT_EQ(steps.size(), 2u + 4096u * 12u + 1u + 11u);

    // Plugged in again, the DAC runs the new image.
    std::string status;
    ASSERT_EQ(process.Command({"status"}, &status), 0);
    EXPECT_NE(status.find("update    committed"), std::string::npos) << status;
    // Before the DAC is re-plugged, the update shows as committed while the old firmware 0x14 is
    // still running.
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
    // One backend and one watcher serve both rounds, so their Published and Terminated lists keep
    // growing from round to round.
    DacWatcher watcher;

    for (const bool updating : {false, true})
    {
        SCOPED_TRACE(updating ? "during an update" : "during polling");
        ServiceProcess process(m_endpoint);
        ASSERT_TRUE(process.Started());
        ASSERT_EQ(process.Command({"plug"}), 0);
        // These baselines let each round wait for exactly one new publication and one new
        // termination.
        const std::size_t published = watcher.Published().size();
        const std::size_t terminated = watcher.Terminated().size();
        ASSERT_TRUE(watcher.WaitForPublished(published + 1));
        ASSERT_EQ(watcher.Open(watcher.Published().back()), kStatusSuccess);

        std::mutex mutex;
        std::condition_variable changed;
        std::size_t done = 0;
        // -2 marks that the worker has not finished; RunSteps and the polling loop only ever
        // produce -1 or an index.
        long failedAt = -2;
        Status pollFailure = kStatusSuccess;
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
            // The kill waits until 500 steps or polls have completed, so it lands in the middle of
            // the run. The wait is capped at 30 seconds.
            ASSERT_TRUE(
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return done >= 500; }));
        }
        process.Kill();
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Both the worker's result and the condition it signals are guarded by the mutex.
            EXPECT_TRUE(
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return failedAt != -2; }));
        }
        worker.join();
        // At least 500 calls had already succeeded, so the first failure comes at index 500 or
        // later.
        EXPECT_GE(failedAt, 500);
        if (!updating)
            EXPECT_NE(pollFailure, kStatusSuccess);
        else
            EXPECT_LT(failedAt, 4096 * 12);

        // The DAC is reported gone through the run loop; its calls keep failing.
        ASSERT_TRUE(watcher.WaitForTerminated(terminated + 1));
        std::uint32_t state = 0;
        std::uint32_t rate = 0;
        // Once the DAC is terminated, the still-open watcher gets kStatusNoDevice rather than a
        // hang.
        EXPECT_EQ(watcher.GetStatusInfo(state, rate), kStatusNoDevice);
        watcher.Close();
    }
    backend->Stop();
}

namespace
{
// Reads a pipe to its end; false when it did not end within the bound.
bool ReadsToEnd(int fd, std::string& text)
{
    for (;;)
    {
        pollfd entry{fd, POLLIN, 0};
        // A timeout (0) or a poll error ends the read with false. End of file comes only after
        // every holder of the write end has closed it.
        if (::poll(&entry, 1, 10000) <= 0)
            return false;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got == 0)
            return true;
        // A read interrupted by a signal is retried; any other error gives up.
        if (got < 0 && errno != EINTR)
            return false;
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    }
}
} // namespace

TEST_F(ServiceProcessSlowTest, TheDaemonLeavesItsCallersSessionStreamsAndDescriptors)
{
    int output[2];
    int extra[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    // With O_CLOEXEC, these ends reach the child only through the dup2 actions, since a descriptor
    // made by dup2 does not carry the close-on-exec flag.
    ASSERT_EQ(::pipe2(extra, O_CLOEXEC), 0);
    // The daemon gets the output pipe as its standard output and the other one as an
    // ordinary inherited descriptor, as a caller's shell or test harness would pass it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // Descriptor 7 stands for an unrelated descriptor that the daemon must not keep open.
    posix_spawn_file_actions_adddup2(&actions, extra[1], 7);
    const std::string program = ServiceProcess::ProgramPath();
    const std::string socket = m_endpoint.SocketPath();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--endpoint"),
                               const_cast<char*>(socket.c_str()),  const_cast<char*>("serve"),
                               const_cast<char*>("--daemon"),      nullptr};
    pid_t starter = -1;
    ASSERT_EQ(::posix_spawn(&starter, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(extra[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    // The starter process exits with 0, while the daemon it started keeps running.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string text;
    const bool outputEnded = ReadsToEnd(output[0], text);
    std::string ignored;
    // Both pipes reach end of file only if the daemon has closed the descriptors it inherited.
    const bool extraEnded = ReadsToEnd(extra[0], ignored);
    ::close(output[0]);
    ::close(extra[0]);
    const std::size_t at = text.find("(pid ");
    ASSERT_NE(at, std::string::npos) << text;
    // atoi reads the digits after "(pid " and stops at the first character that is not a digit.
    const pid_t daemon = static_cast<pid_t>(std::atoi(text.c_str() + at + 5));
    ASSERT_GT(daemon, 0);
    // The destructor kills the daemon even when an ASSERT returns early out of the test.
    struct EndAtExit
    {
        pid_t pid;
        ~EndAtExit() { ::kill(pid, SIGKILL); }
    } end{daemon}; // even when a check below fails

    EXPECT_TRUE(outputEnded);
    EXPECT_TRUE(extraEnded) << "the daemon holds a descriptor of its caller";
    // The daemon leads its own session, so it is detached from the caller's terminal session.
    EXPECT_EQ(::getsid(daemon), daemon);
    for (const int fd : {0, 1, 2})
    {
        char target[64] = {};
        const std::string link = "/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd);
        // readlink does not add a terminator; the zero-filled buffer and the size minus one keep
        // target a valid string.
        ASSERT_GT(::readlink(link.c_str(), target, sizeof(target) - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << link;
    }
}

TEST_F(ServiceProcessSlowTest, AServiceThatDoesNotAnswerIsReportedBusyNotAbsent)
{
    ServiceProcess process(m_endpoint);
    ASSERT_TRUE(process.Started());
    // A stopped process keeps its socket but cannot answer it.
    ASSERT_EQ(::kill(process.Pid(), SIGSTOP), 0);
    std::string out;
    EXPECT_EQ(process.Command({"status"}, &out), 1);
    EXPECT_NE(out.find("the service is busy"), std::string::npos) << out;
    EXPECT_EQ(out.find("no service is running"), std::string::npos) << out;
    // Once resumed, the same service answers status normally.
    ASSERT_EQ(::kill(process.Pid(), SIGCONT), 0);
    EXPECT_EQ(process.Command({"status"}, &out), 0) << out;
}
