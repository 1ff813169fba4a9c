// Measures the updater binary out of process, against a simulator service of its own (in a
// private runtime folder) with one DAC:
//   start to mapped window (median of 10 starts), idle CPU over 10 s while it polls the DAC,
//   resident memory once it is idle.
// Run it on an X display, e.g.
//   ./scripts/with-xvfb.sh build/bin/vuxa-x-prepare build/bin/bench_AppProcessBench
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

const char* const Title = "VUXA ZP-33 SYSTEM UPDATER v1.0.5";

std::string BinFolder()
{
    char path[4096] = {};
    const auto length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string exe(path, length > 0 ? static_cast<size_t>(length) : 0);
    return exe.substr(0, exe.find_last_of('/'));
}

pid_t Spawn(const std::vector<std::string>& command, bool quiet)
{
    std::vector<char*> argv;
    for (const auto& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
    {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int RunQuiet(const std::vector<std::string>& command)
{
    const auto pid = Spawn(command, true);
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WindowMapped()
{
    return RunQuiet({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", Title}) == 0;
}

void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i)
    {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Starts the updater and returns its pid once its window is mapped (or -1 after 30 s).
pid_t StartUntilMapped(const std::string& updater, double& milliseconds)
{
    const auto start = Clock::now();
    const auto pid = Spawn({updater}, true);
    if (pid < 0)
        return -1;
    while (!WindowMapped())
    {
        if (Clock::now() - start > std::chrono::seconds(30))
        {
            Stop(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return pid;
}

// utime + stime of a process, in clock ticks.
long CpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

std::string StatusLine(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(key.size() + 1);
    return "?";
}
} // namespace

int main()
{
    const auto bin = BinFolder();
    const auto updater = bin + "/vuxa-zp33-updater";
    const auto simulator = bin + "/vuxa-dac-sim";
    if (access(simulator.c_str(), X_OK) != 0)
    {
        std::cerr << "vuxa-dac-sim is not built; the benchmark needs the simulator service\n";
        return 1;
    }

    // A runtime folder of its own, inherited by every program started here: the updater and
    // the service find each other there and never touch the user's own service.
    char runtime[] = "/tmp/vuxa-app-bench-XXXXXX";
    if (mkdtemp(runtime) == nullptr || setenv("XDG_RUNTIME_DIR", runtime, 1) != 0)
    {
        std::cerr << "cannot make a private runtime folder\n";
        return 1;
    }
    const pid_t service = Spawn({simulator, "serve"}, true);
    for (int i = 0; i < 500 && RunQuiet({simulator, "status"}) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    RunQuiet({simulator, "plug"});
    const auto finish = [&](int code)
    {
        if (service > 0)
        {
            RunQuiet({simulator, "stop"});
            Stop(service);
        }
        RunQuiet({"/bin/rm", "-rf", runtime});
        return code;
    };

    std::vector<double> starts;
    for (int run = 0; run < 10; ++run)
    {
        double ms = 0;
        const auto pid = StartUntilMapped(updater, ms);
        if (pid < 0)
        {
            std::cerr << "the updater did not show its window\n";
            return finish(1);
        }
        starts.push_back(ms);
        Stop(pid);
        while (WindowMapped())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::sort(starts.begin(), starts.end());
    std::printf("start to mapped window: median %.1f ms (min %.1f, max %.1f, 10 runs)\n",
                (starts[4] + starts[5]) / 2, starts.front(), starts.back());

    double ms = 0;
    const auto pid = StartUntilMapped(updater, ms);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // past start-up work
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const auto before = CpuTicks(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const auto ticks = CpuTicks(pid) - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("idle CPU over %.1f s with a polled DAC: %.2f %% of one core (%ld ticks)\n",
                seconds, 100.0 * ticks / ticksPerSecond / seconds, ticks);
    std::printf("resident memory: VmRSS%s, peak VmHWM%s\n", StatusLine(pid, "VmRSS").c_str(),
                StatusLine(pid, "VmHWM").c_str());
    Stop(pid);

    return finish(0);
}
