// The simulator service kept running while a second DAC is plugged in and out again and
// again, as a user unit keeps it for months: `vuxa-dac-sim serve` in a process of its own,
// `vuxa-zp33ctl watch` beside it discovering every plug the way the window does, and the
// plugs and unplugs sent as control requests from here. Prints the resident size (VmRSS) of
// the service and of the watcher every so many cycles, and the service's growth per cycle
// over each stretch of cycles after the first. Everything runs in a private runtime folder;
// the user's service is never met. Not a test.
//
//   bench_ServiceSoakBench [--cycles N] [--every M] [--service PATH] [--no-watch]

#include "BenchStats.h"
#include "ipc/ServiceEndpoint.h"
#include "simservice/SimControlClient.h"
#include "simservice/SimControlProtocol.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using P = sim::SimControlProtocol;

constexpr const char* kSecondSerial = "ZP33-SOAK-2";

std::string BinFolder()
{
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    return path.substr(0, path.rfind('/'));
}

// Starts a program with its output thrown away; its pid, or -1.
pid_t Spawn(const std::string& path, const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// VmRSS of a process in kB, or -1.
long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

bool Send(sim::SimControlClient& control, P::Op op, const std::string& serial)
{
    P::Request request;
    request.op = op;
    request.serial = serial;
    const platform::Expected<P::Reply> reply = control.Send(request);
    if (!reply || !reply->ok)
    {
        std::printf("request %d failed: %s\n", static_cast<int>(op),
                    reply ? reply->message.c_str() : reply.error().text.c_str());
        return false;
    }
    return true;
}

// Connects to the service that was just started (a bench may wait; a test may not).
bool ConnectSoon(sim::SimControlClient& control, const ipc::ServiceEndpoint& endpoint)
{
    std::string error;
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        const platform::Expected<void> connected = control.Connect(endpoint);
        if (connected)
            return true;
        error = connected.error().text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("the service does not answer: %s\n", error.c_str());
    return false;
}

void End(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}
} // namespace

int main(int argc, char** argv)
{
    long cycles = 10000;
    long every = 1000;
    std::string service = BinFolder() + "/vuxa-dac-sim";
    bool watch = true;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--cycles" && i + 1 < argc)
            cycles = std::max(1L, std::atol(argv[++i]));
        else if (arg == "--every" && i + 1 < argc)
            every = std::max(1L, std::atol(argv[++i]));
        else if (arg == "--service" && i + 1 < argc)
            service = argv[++i];
        else if (arg == "--no-watch")
            watch = false;
        else
        {
            std::printf("usage: %s [--cycles N] [--every M] [--service PATH] [--no-watch]\n",
                        argv[0]);
            return 2;
        }
    }

    char folder[] = "/tmp/vuxa-soak-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    ::setenv("XDG_STATE_HOME", (std::string(folder) + "/state").c_str(), 1);
    const ipc::ServiceEndpoint endpoint = ipc::ServiceEndpoint::ForCurrentUser();

    int status = 1;
    const pid_t server = Spawn(service, {"serve"});
    pid_t watcher = -1;
    sim::SimControlClient control;
    if (server > 0 && ConnectSoon(control, endpoint) && Send(control, P::OpPlug, "ZP33-SOAK-1"))
    {
        if (watch)
            watcher = Spawn(BinFolder() + "/vuxa-zp33ctl", {"watch"});
        std::printf("service %s (pid %d)%s\n", service.c_str(), static_cast<int>(server),
                    watch ? ", vuxa-zp33ctl watch beside it" : "");
        std::printf("%10s %16s %16s\n", "cycles", "service VmRSS kB", "watch VmRSS kB");
        std::printf("%10d %16ld %16ld\n", 0, ResidentKb(server), ResidentKb(watcher));
        std::vector<double> growth; // bytes per cycle over each stretch after the first
        long previous = -1;
        status = 0;
        for (long cycle = 1; cycle <= cycles && status == 0; ++cycle)
        {
            if (!Send(control, P::OpPlug, kSecondSerial) ||
                !Send(control, P::OpUnplug, kSecondSerial))
                status = 1;
            if (cycle % every != 0)
                continue;
            const long rss = ResidentKb(server);
            std::printf("%10ld %16ld %16ld\n", cycle, rss, ResidentKb(watcher));
            std::fflush(stdout);
            if (previous >= 0)
                growth.push_back(static_cast<double>(rss - previous) * 1024.0 /
                                 static_cast<double>(every));
            previous = rss;
        }
        if (!growth.empty())
        {
            char details[96];
            std::snprintf(details, sizeof details, "%ld cycles, VmRSS every %ld", cycles, every);
            bench::Report("service_soak",
                          "Simulator service's resident growth per plug/unplug cycle (bytes)",
                          bench::SpreadOf(growth), bench::Goal{64.0}, 1, details);
        }
        Send(control, P::OpStop, "");
        control.WaitUntilClosed(10000);
    }
    else
    {
        std::printf("cannot start the simulator service %s\n", service.c_str());
    }
    End(watcher);
    End(server); // stopped by its request already, unless that failed
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
