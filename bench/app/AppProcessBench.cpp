// Measures the updater binary out of process, against a simulator service of its own (in a
// private runtime folder) with one DAC:
//   start to mapped window (median of N starts);
//   idle CPU while it polls the DAC, side by side with a bare JUCE window that shows one label
//   (this same program, run with --bare-window), both measured over the same seconds: the
//   bare window is the floor that the framework alone costs (a third window adds the one
//   widget of the updater that costs idle time by itself: a JUCE text box). The seconds are
//   cut into rounds of a few seconds each; every round gives what the updater adds to the bare
//   window in it, and the median of the rounds with its spread is weighed against the goal
//   (BenchStats.h);
//   where the updater's idle time goes, thread by thread;
//   resident memory once it is idle.
// Run it on an X display, e.g.
//   ./scripts/with-xvfb.sh build/bin/vuxa-x-prepare build/bin/bench_AppProcessBench
//   bench_AppProcessBench [--seconds S] [--round-seconds S] [--starts N]
#include "BenchStats.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

const char* const Title = "VUXA ZP-33 SYSTEM UPDATER v1.0.5";
const char* const BareTitle = "Bare JUCE window";
const char* const BoxTitle = "Bare JUCE window with a text box";

// ---- the floor: a JUCE window with one label, nothing else -------------------------------

// The floor's content: one label and, on request, a read-only one-line text box like the
// updater's status box (in JUCE 7 every TextEditor makes the desktop poll the mouse).
class BareContent final : public juce::Component
{
public:
    explicit BareContent(bool withTextBox)
    {
        addAndMakeVisible(m_label);
        if (withTextBox)
        {
            m_box = std::make_unique<juce::TextEditor>("box");
            m_box->setReadOnly(true);
            m_box->setCaretVisible(false);
            m_box->setScrollbarsShown(false);
            m_box->setText("Stopped", false);
            addAndMakeVisible(*m_box);
        }
        setSize(358, 295);
    }
    void resized() override
    {
        m_label.setBounds(10, 10, 200, 24);
        if (m_box != nullptr)
            m_box->setBounds(288, 280, 73, 24);
    }

private:
    juce::Label m_label{"state", "Stopped"};
    std::unique_ptr<juce::TextEditor> m_box;
};

int RunBareWindow(bool withTextBox)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto window = std::make_unique<juce::DocumentWindow>(
        withTextBox ? BoxTitle : BareTitle, juce::Colours::white,
        juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true);
    window->setUsingNativeTitleBar(false);
    window->setTitleBarHeight(16);
    window->setContentOwned(new BareContent(withTextBox), true);
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->setResizable(false, false);
    window->setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoop(); // ends with SIGTERM
    return 0;
}

// ---- processes -----------------------------------------------------------------------------

std::string SelfPath()
{
    char path[4096] = {};
    const auto length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string BinFolder()
{
    const std::string exe = SelfPath();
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

bool WindowMapped(const char* title)
{
    return RunQuiet({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", title}) == 0;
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

// Starts a windowed program and returns its pid once its window is mapped (-1 after 30 s or
// when it ended: a second updater leaves at once when another one runs on this machine).
pid_t StartUntilMapped(const std::vector<std::string>& command, const char* title,
                       double& milliseconds)
{
    const auto start = Clock::now();
    const auto pid = Spawn(command, true);
    if (pid < 0)
        return -1;
    while (!WindowMapped(title))
    {
        if (Clock::now() - start > std::chrono::seconds(30) ||
            waitpid(pid, nullptr, WNOHANG) == pid)
        {
            Stop(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return pid;
}

// ---- CPU accounting ----------------------------------------------------------------------

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// utime + stime of a process (all its threads, also ended ones), in clock ticks.
long CpuTicks(pid_t pid)
{
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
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

// Per live thread (schedstat): time on a CPU in nanoseconds and the times it was run, which
// counts its wake-ups; keyed "tid name".
struct ThreadTime
{
    long long ns = 0;
    long long runs = 0;
};

std::map<std::string, ThreadTime> ThreadTimes(pid_t pid)
{
    std::map<std::string, ThreadTime> times;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr)
        return times;
    while (const dirent* entry = readdir(folder))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::string name = ReadFile(task + "/comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        std::istringstream schedstat(ReadFile(task + "/schedstat"));
        ThreadTime time;
        long long waited = 0;
        schedstat >> time.ns >> waited >> time.runs;
        times[std::string(entry->d_name) + " " + name] = time;
    }
    closedir(folder);
    return times;
}

long long Sum(const std::map<std::string, ThreadTime>& times)
{
    long long sum = 0;
    for (const auto& [name, time] : times)
        sum += time.ns;
    return sum;
}

struct Sample
{
    long ticks = 0;
    std::map<std::string, ThreadTime> threads;
};

// Time on a CPU, in nanoseconds between two samples, of the threads with the given name.
long long NamedThreadNs(const Sample& before, const Sample& after, const std::string& name)
{
    long long ns = 0;
    for (const auto& [thread, time] : after.threads)
    {
        if (thread.substr(thread.find(' ') + 1) != name)
            continue;
        const auto earlier = before.threads.find(thread);
        ns += time.ns - (earlier != before.threads.end() ? earlier->second.ns : 0);
    }
    return ns;
}

// Each thread's share of one core and its wake-ups per second between two samples.
void PrintThreads(const char* what, const Sample& before, const Sample& after, double wall)
{
    std::printf("%s threads: %% of one core, wake-ups per second\n", what);
    for (const auto& [thread, time] : after.threads)
    {
        const auto earlier = before.threads.find(thread);
        const ThreadTime start = earlier != before.threads.end() ? earlier->second : ThreadTime{};
        std::printf("  %-28s %6.3f %7.1f\n", thread.c_str(),
                    100.0 * (time.ns - start.ns) / 1e9 / wall, (time.runs - start.runs) / wall);
    }
}

Sample Take(pid_t pid)
{
    return {CpuTicks(pid), ThreadTimes(pid)};
}

std::string StatusLine(pid_t pid, const std::string& key)
{
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/status");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(key.size() + 1);
    return "?";
}

// A private runtime folder, so that the service and the updater meet there and never at the
// user's own endpoint.
std::string MakeRuntimeFolder()
{
    char pattern[] = "/tmp/vuxa-bench-XXXXXX";
    const char* folder = mkdtemp(pattern);
    return folder != nullptr ? folder : "";
}
} // namespace

int main(int argc, char** argv)
{
    int seconds = 30;
    int roundSeconds = 3;
    int startRuns = 10;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--bare-window") == 0)
            return RunBareWindow(i + 1 < argc && std::strcmp(argv[i + 1], "--text-box") == 0);
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--round-seconds") == 0 && i + 1 < argc)
            roundSeconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--starts") == 0 && i + 1 < argc)
            startRuns = std::max(1, std::atoi(argv[++i]));
    }

    const auto bin = BinFolder();
    const auto updater = bin + "/vuxa-zp33-updater";
    const auto simulator = bin + "/vuxa-dac-sim";
    if (access(simulator.c_str(), X_OK) != 0)
    {
        std::cerr << "vuxa-dac-sim is not built; the benchmark needs the simulator service\n";
        return 1;
    }
    const std::string runtime = MakeRuntimeFolder();
    if (runtime.empty() || setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1) != 0)
    {
        std::cerr << "cannot make a private runtime folder\n";
        return 1;
    }
    const pid_t service = Spawn({simulator, "serve"}, true);
    for (int i = 0; i < 500 && RunQuiet({simulator, "status"}) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    RunQuiet({simulator, "plug"});

    int status = 0;
    std::vector<double> starts;
    for (int run = 0; run < startRuns && status == 0; ++run)
    {
        double ms = 0;
        const auto pid = StartUntilMapped({updater}, Title, ms);
        if (pid < 0)
        {
            std::cerr << "the updater did not show its window (does another one run?)\n";
            status = 1;
            break;
        }
        starts.push_back(ms);
        Stop(pid);
        while (WindowMapped(Title))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status == 0)
    {
        std::sort(starts.begin(), starts.end());
        const std::size_t n = starts.size();
        std::printf("start to mapped window: median %.1f ms (min %.1f, max %.1f, %zu runs)\n",
                    (starts[(n - 1) / 2] + starts[n / 2]) / 2, starts.front(), starts.back(), n);

        double ms = 0;
        const auto app = StartUntilMapped({updater}, Title, ms);
        const auto bare = StartUntilMapped({SelfPath(), "--bare-window"}, BareTitle, ms);
        const auto box =
            StartUntilMapped({SelfPath(), "--bare-window", "--text-box"}, BoxTitle, ms);
        if (app < 0 || bare < 0 || box < 0)
        {
            std::cerr << "a window did not show\n";
            status = 1;
        }
        else
        {
            // Past start-up work, and past the ~3 s after which JUCE's repaint timer stops when
            // nothing asks for a repaint.
            std::this_thread::sleep_for(std::chrono::seconds(4));
            const long ticksPerSecond = sysconf(_SC_CLK_TCK);
            const Sample appBefore = Take(app), bareBefore = Take(bare), boxBefore = Take(box);
            const auto t0 = Clock::now();
            // Rounds: what the updater adds to the bare window in each stretch of seconds.
            std::vector<double> added;
            Sample appMark = appBefore, bareMark = bareBefore;
            auto mark = t0;
            for (int round = 0; round < std::max(1, seconds / roundSeconds); ++round)
            {
                std::this_thread::sleep_for(std::chrono::seconds(roundSeconds));
                const Sample appNow = Take(app), bareNow = Take(bare);
                const auto now = Clock::now();
                const double roundWall = std::chrono::duration<double>(now - mark).count();
                added.push_back(
                    100.0 *
                    static_cast<double>((Sum(appNow.threads) - Sum(appMark.threads)) -
                                        (Sum(bareNow.threads) - Sum(bareMark.threads))) /
                    1e9 / roundWall);
                appMark = appNow;
                bareMark = bareNow;
                mark = now;
            }
            const Sample appAfter = Take(app), bareAfter = Take(bare), boxAfter = Take(box);
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();

            auto percentTicks = [&](const Sample& before, const Sample& after)
            { return 100.0 * (after.ticks - before.ticks) / ticksPerSecond / wall; };
            auto percentNs = [&](const Sample& before, const Sample& after)
            { return 100.0 * (Sum(after.threads) - Sum(before.threads)) / 1e9 / wall; };
            const double appTicks = percentTicks(appBefore, appAfter);
            const double bareTicks = percentTicks(bareBefore, bareAfter);
            const double appNs = percentNs(appBefore, appAfter);
            const double bareNs = percentNs(bareBefore, bareAfter);
            const double boxTicks = percentTicks(boxBefore, boxAfter);
            const double boxNs = percentNs(boxBefore, boxAfter);
            std::printf("idle CPU over the same %.1f s, %% of one core (ticks | schedstat):\n",
                        wall);
            std::printf("  updater, one DAC polled: %6.3f | %6.3f\n", appTicks, appNs);
            std::printf("  bare window, one label:  %6.3f | %6.3f\n", bareTicks, bareNs);
            std::printf("  updater adds:            %+6.3f | %+6.3f points (goal <= 0.1)\n",
                        appTicks - bareTicks, appNs - bareNs);
            std::printf("  bare window, label and a text box: %6.3f | %6.3f\n", boxTicks, boxNs);
            // The updater's window holds a text box, and its polling thread makes the three
            // reads of every poll as round trips to the service: apart, the rest is the panels.
            const double pollNs =
                100.0 * static_cast<double>(NamedThreadNs(appBefore, appAfter, "VAVODU Event")) /
                1e9 / wall;
            std::printf("  of the updater, its polling thread: %6.3f; the updater adds to the "
                        "text-box window %+6.3f points, %+6.3f without the polling thread\n",
                        pollNs, appNs - boxNs, appNs - boxNs - pollNs);
            char details[200];
            std::snprintf(details, sizeof details,
                          "over all %.0f s: app %.2f %%, bare window %.2f %%; to a window with a "
                          "text box, as the updater's: %+.2f, of which its polling thread %.2f",
                          wall, appNs, bareNs, appNs - boxNs, pollNs);
            bench::Report("app.idle_added_points",
                          "App idle CPU, one DAC polled, beside a bare JUCE window with one label "
                          "(same seconds): points of one core the app adds",
                          bench::SpreadOf(added), 0.1, 3, details);
            PrintThreads("updater", appBefore, appAfter, wall);
            PrintThreads("bare window", bareBefore, bareAfter, wall);
            PrintThreads("bare window with a text box", boxBefore, boxAfter, wall);
            std::printf("resident memory: VmRSS%s, peak VmHWM%s\n",
                        StatusLine(app, "VmRSS").c_str(), StatusLine(app, "VmHWM").c_str());
        }
        if (app > 0)
            Stop(app);
        if (bare > 0)
            Stop(bare);
        if (box > 0)
            Stop(box);
    }

    RunQuiet({simulator, "stop"});
    Stop(service);
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return status;
}
