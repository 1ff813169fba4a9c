// The command-line updater beside what it stands on, as a user meets it:
//  1. `vuxa-zp33ctl info` from process start to exit against a running service, beside
//     `vuxa-dac-sim status` (one control request to the same service), in alternating rounds;
//  2. one whole update through `vuxa-zp33ctl update --yes`, beside the same update through
//     the window's engine in this process (CSpiUpdate on its own thread, the DAC control
//     polling, the real sleeper), both through the same service.
// Everything runs in a private runtime folder with a service of its own; the user's service
// is never met. Prints the figures; not a test.

#include "BenchStats.h"
#include "device/CZQDacControlSingleton.h"
#include "device/VavoduDriver.h"
#include "ipc/ServiceBackend.h"
#include "ipc/ServiceEndpoint.h"
#include "platform/ScopedDefaultBackend.h"
#include "update/CSpiUpdate.h"
#include "update/SystemUpdateFlow.h"
#include "update/UpdateRun.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

std::string BinFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getFullPathName()
        .toStdString();
}

// Runs a program from the bin folder with its output thrown away; returns the exit code and
// the wall time from spawn to exit.
int Run(const std::string& program, const std::vector<std::string>& args, double* seconds = nullptr)
{
    const std::string path = BinFolder() + "/" + program;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (seconds != nullptr)
        *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<double> Scaled(std::vector<double> values, double factor)
{
    for (double& value : values)
        value *= factor;
    return values;
}

bool Replug()
{
    return Run("vuxa-dac-sim", {"unplug"}) == 0 && Run("vuxa-dac-sim", {"plug"}) == 0;
}

// The window's engine in this process, through the service, paced for real.
double EngineUpdate(const juce::File& file, bool& ok)
{
    auto backend = ipc::ServiceBackend::InstallAsDefault();
    CZQDacControlSingleton::GetInstance(); // polls every 100 ms, as in the window
    const auto start = Clock::now();
    UpdateRun::Facts facts;
    facts.file = file;
    const UpdateRun::Result result =
        UpdateRun(facts).Execute([](double) {}, [](int ms) { juce::Thread::sleep(ms); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ok = result.Succeeded();
    CZQDacControlSingleton::DestroyInstance();
    CSpiUpdate::DestroyInstance();
    backend->Stop();
    return seconds;
}
} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    const bool withUpdate = !(argc > 2 && std::string(argv[2]) == "--no-update");

    char folder[] = "/tmp/vuxa-ctl-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    if (Run("vuxa-dac-sim", {"serve", "--daemon"}) != 0 || Run("vuxa-dac-sim", {"plug"}) != 0)
    {
        std::printf("cannot start the simulator service\n");
        return 1;
    }

    int status = 0;
    {
        // Alternating rounds, so that both sides meet the same load.
        std::vector<double> info;
        std::vector<double> sim;
        std::vector<double> ratios;
        Run("vuxa-zp33ctl", {"info"}); // warm the page cache
        for (int round = 0; round < rounds; ++round)
        {
            double ctl = 0;
            double status_ = 0;
            if (Run("vuxa-zp33ctl", {"info"}, &ctl) != 0 ||
                Run("vuxa-dac-sim", {"status"}, &status_) != 0)
            {
                std::printf("a round failed\n");
                status = 1;
                break;
            }
            info.push_back(ctl);
            sim.push_back(status_);
            ratios.push_back(ctl / status_);
        }
        if (!info.empty())
        {
            const bench::Spread ctlMs = bench::SpreadOf(Scaled(info, 1e3));
            const bench::Spread simMs = bench::SpreadOf(Scaled(sim, 1e3));
            char details[160];
            std::snprintf(details, sizeof details,
                          "vuxa-zp33ctl info %.1f ms (%.1f to %.1f), vuxa-dac-sim status %.1f ms "
                          "(%.1f to %.1f)",
                          ctlMs.median, ctlMs.q1, ctlMs.q3, simMs.median, simMs.q1, simMs.q3);
            bench::Report("ctl_info",
                          "vuxa-zp33ctl info / vuxa-dac-sim status, process start to exit "
                          "(alternating rounds)",
                          bench::SpreadOf(ratios), bench::Goal{}, 2, details);
        }
    }

    if (withUpdate && status == 0)
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        const juce::File file = SystemUpdateFlow::ShippedSystemFile();
        double ctl = 0;
        const int ctlExit = Run("vuxa-zp33ctl", {"update", "--yes"}, &ctl);
        Replug();
        bool engineOk = false;
        const double engine = EngineUpdate(file, engineOk);
        Replug();
        std::printf("update: vuxa-zp33ctl update --yes %.3f s (exit %d), the window's engine in "
                    "process %.3f s (%s)\n",
                    ctl, ctlExit, engine, engineOk ? "finished" : "failed");
        char details[120];
        std::snprintf(details, sizeof details, "vuxa-zp33ctl update --yes %.2f s, engine %.2f s",
                      ctl, engine);
        bench::Report("ctl_update",
                      "Update through vuxa-zp33ctl / the same update through the window's engine "
                      "(one round)",
                      bench::SpreadOf({ctl / engine}), bench::Goal{}, 4, details);
        if (ctlExit != 0 || !engineOk)
            status = 1;
    }

    Run("vuxa-dac-sim", {"stop"});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
