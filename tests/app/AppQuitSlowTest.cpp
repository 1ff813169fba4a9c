// The real program, out of process, against the simulator service, both on a runtime folder
// private to the test: quit requests by signal while an update runs and while none does.
#include "OutOfProcess.h"
#include "app/Application.h"
#include "helpers/PrivateRuntime.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
// A child process whose id the test needs, to signal it.
class Process
{
public:
    explicit Process(const std::vector<std::string>& command)
    {
        std::vector<char*> argv;
        for (const auto& arg : command)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // The signals the test sends take their default course unless the program handles
        // them, whatever the test process itself ignores.
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&defaults, signal);
        ::posix_spawnattr_setsigdefault(&attributes, &defaults);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (::posix_spawn(&m_pid, argv[0], nullptr, &attributes, argv.data(), environ) != 0)
            m_pid = -1;
        ::posix_spawnattr_destroy(&attributes);
    }
    ~Process()
    {
        if (m_pid > 0 && !m_status)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_pid > 0; }
    bool Signal(int signal) const { return m_pid > 0 && ::kill(m_pid, signal) == 0; }
    bool Running() { return m_pid > 0 && !Reap(); }
    // The wait status once the process has ended, within the bound.
    std::optional<int> WaitForExit(int timeoutMs)
    {
        WaitFor([this] { return Reap(); }, timeoutMs);
        return m_status;
    }

private:
    bool Reap()
    {
        if (m_status)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = status;
        return m_status.has_value();
    }

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// The updater and the simulator service on a runtime folder of the test's own: the service's
// endpoint and the updater's instance lock live there, never in the user's.
class AppQuitSlowTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(m_updater.existsAsFile());
        ASSERT_TRUE(m_simulator.existsAsFile());

        m_runtime = std::make_unique<PrivateRuntime>();
        ASSERT_TRUE(m_runtime->IsValid());
        m_service = std::make_unique<Process>(
            std::vector<std::string>{m_simulator.getFullPathName().toStdString(), "serve"});
        ASSERT_TRUE(m_service->Started());
        ASSERT_TRUE(WaitFor([this] { return Simulator({"status"}).has_value(); }, 20000));
        ASSERT_TRUE(Simulator({"plug"}).has_value());
    }

    void TearDown() override
    {
        if (m_service != nullptr)
        {
            Simulator({"stop"});
            m_service->WaitForExit(10000);
            m_service.reset();
        }
        m_runtime.reset();
    }

    std::optional<juce::String> Simulator(const juce::StringArray& arguments)
    {
        juce::StringArray command{m_simulator.getFullPathName()};
        command.addArray(arguments);
        return RunCommand(command);
    }

    juce::String UpdateLine()
    {
        const auto status = Simulator({"status"}).value_or("");
        return status.fromFirstOccurrenceOf("update", false, false)
            .upToFirstOccurrenceOf("\n", false, false)
            .trim();
    }

    std::unique_ptr<Process> StartUpdater()
    {
        auto app = std::make_unique<Process>(
            std::vector<std::string>{m_updater.getFullPathName().toStdString()});
        EXPECT_TRUE(app->Started());
        EXPECT_TRUE(WaitFor([] { return WindowShown(Application::Name); }, 20000))
            << "no updater window";
        return app;
    }

    // Presses Update as a user would and waits until the DAC is receiving blocks.
    void StartUpdate()
    {
        const auto window = FindWindow(Application::Name);
        ASSERT_TRUE(window.has_value());
        // The button's centre: 1-pixel frame, 16-pixel title bar, the panel at (5, 6) in the
        // content and the button at (276, 53, 64, 24) in the panel.
        const int x = window->getX() + 1 + 5 + 276 + 32;
        const int y = window->getY() + 1 + 16 + 6 + 53 + 12;
        // The window shows before the updater has found the DAC, and until then the button
        // is disabled and a click does nothing: click again while the DAC has seen no update.
        bool started = false;
        for (int attempt = 0; attempt < 10 && !started; ++attempt)
        {
            ASSERT_TRUE(RunCommand(
                {"xdotool", "mousemove", juce::String(x), juce::String(y), "click", "1"}));
            started = WaitFor([this] { return !UpdateLine().startsWith("none"); }, 3000);
        }
        ASSERT_TRUE(started) << "the DAC saw no update after ten clicks on Update";
        ASSERT_TRUE(WaitFor([this] { return UpdateLine().contains("transfer, "); }, 30000))
            << "no transfer under way: " << UpdateLine();
        EXPECT_TRUE(WindowShown("System Update"));
    }

    const juce::File m_updater = BinFolder().getChildFile("vuxa-zp33-updater");
    const juce::File m_simulator = BinFolder().getChildFile("vuxa-dac-sim");
    std::unique_ptr<PrivateRuntime> m_runtime;
    std::unique_ptr<Process> m_service;
};
} // namespace

// A quit request by signal while the update runs lets the update end, then the updater
// leaves with status 0 and no result box; the DAC has written the new image.
class SignalDuringAnUpdate : public AppQuitSlowTest
{
};

TEST_P(SignalDuringAnUpdate, QuitsAfterItsEnd)
{
    auto app = StartUpdater();
    StartUpdate();
    ASSERT_TRUE(app->Signal(GetParam()));

    // Bounded only so that a hang fails instead of blocking: a whole update is ~34 s.
    const auto status = app->WaitForExit(120000);
    ASSERT_TRUE(status.has_value()) << "still running; update " << UpdateLine();
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(UpdateLine().startsWith("committed")) << UpdateLine();
    EXPECT_FALSE(WindowShown(Application::Name));
    EXPECT_FALSE(WindowShown("System Update"));
}

// With no update running, each quit signal ends the updater as its close button does: exit
// status 0.
class SignalWithoutAnUpdate : public AppQuitSlowTest
{
};

TEST_P(SignalWithoutAnUpdate, QuitsAtOnce)
{
    auto app = StartUpdater();
    ASSERT_TRUE(app->Signal(GetParam()));
    const auto status = app->WaitForExit(20000);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(WindowShown(Application::Name));
}

std::string SignalName(const ::testing::TestParamInfo<int>& info)
{
    switch (info.param)
    {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return std::to_string(info.param);
    }
}

INSTANTIATE_TEST_SUITE_P(Signal, SignalDuringAnUpdate, ::testing::Values(SIGINT, SIGTERM),
                         SignalName);
INSTANTIATE_TEST_SUITE_P(Signal, SignalWithoutAnUpdate, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         SignalName);
