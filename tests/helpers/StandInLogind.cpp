/*
 * Runs dbusmock's logind template as a child program on a private system bus and inspects it
 * through short-lived sd-bus connections and through its call log. The constructor starts the mock
 * and waits for its bus name. For every behaviour but Grants, it then replaces the Manager's
 * Inhibit with Python code through the mock's AddMethod. Held reads the mock's inhibitor list,
 * Requests parses the log the mock writes with -l, and LockFds matches pipe targets under /proc
 * between the mock and another process. Failures are reported to the running test with
 * ADD_FAILURE, not thrown.
 */
#include "helpers/StandInLogind.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

constexpr const char* kRefusal = "raise dbus.exceptions.DBusException('Permission denied', "
                                 "name='org.freedesktop.DBus.Error.AccessDenied')";

// The mock's code for Inhibit in place of the template's own (which grants every lock).
std::string InhibitCode(StandInLogind::Behaviour behaviour)
{
    // Grants yields empty code, which tells the constructor to keep the template's Inhibit. For
    // RefusesLidSwitch the first argument (the lock's what) is split on ':', so a list containing
    // handle-lid-switch raises the refusal and any other is passed on to the template module's own
    // Inhibit.
    switch (behaviour)
    {
    case StandInLogind::Behaviour::Grants:
        return {};
    case StandInLogind::Behaviour::Refuses:
        return kRefusal;
    case StandInLogind::Behaviour::RefusesLidSwitch:
        return std::string("if 'handle-lid-switch' in args[0].split(':'):\n    ") + kRefusal +
               "\nimport importlib\n"
               "ret = importlib.import_module('dbusmock.templates.logind').Inhibit(self, *args)\n";
    case StandInLogind::Behaviour::NeverAnswers:
        return "time.sleep(3600)";
    }
    return {};
}

struct StandInBusUnref
{
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using StandInBus = std::unique_ptr<sd_bus, StandInBusUnref>;

StandInBus OpenSystemBus()
{
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0)
        return nullptr;
    return StandInBus(raw);
}

// Descriptor -> target, for the pipes a process holds open.
std::map<int, std::string> OpenPipes(pid_t pid)
{
    std::map<int, std::string> pipes;
    // Each entry here is a link. A pipe's link reads 'pipe:' followed by its inode, and both ends
    // of one pipe read the same text, which is what LockFds matches on.
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return pipes;
    while (const dirent* entry = ::readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        char target[256] = {};
        const ssize_t length =
            ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
        if (length > 0 &&
            std::string(target, static_cast<std::size_t>(length)).rfind("pipe:", 0) == 0)
            pipes[std::atoi(entry->d_name)] = std::string(target, static_cast<std::size_t>(length));
    }
    ::closedir(dir);
    return pipes;
}
} // namespace

std::string StandInLogind::Unavailable()
{
    // Checked once per process: the lambda runs on the first call, and every later call returns
    // the cached text.
    static const std::string missing = []() -> std::string
    {
        if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0)
            return "dbus-daemon is not installed (Debian package dbus)";
        const std::string check = std::string(kPython) + " -c 'import dbusmock' >/dev/null 2>&1";
        if (std::system(check.c_str()) != 0)
            return std::string(kPython) +
                   " cannot import dbusmock (Debian package python3-dbusmock)";
        return {};
    }();
    return missing;
}

StandInLogind::StandInLogind(const PrivateSystemBus& bus, Behaviour behaviour)
{
    if (!bus.IsValid())
        return;
    m_callLog = bus.Folder().Path() + "/logind-calls.log";
    m_program = std::make_unique<SpawnedProgram>(
        std::vector<std::string>{kPython, "-m", "dbusmock", "--system", "--template", "logind",
                                 "-l", m_callLog},
        bus.Folder().Path() + "/logind.log");
    // WaitForOwner holds the constructor until the mock owns the service name, so the calls that
    // follow do not race its start.
    if (!m_program->Started() || !bus.WaitForOwner(kService))
    {
        ADD_FAILURE() << "the stand-in login manager did not start";
        return;
    }
    const std::string code = InhibitCode(behaviour);
    if (!code.empty())
    {
        const StandInBus connection = OpenSystemBus();
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // AddMethod takes the interface, method name, input signature, output signature and Python
        // body. 'ssss' to 'h' keeps Inhibit's four strings in and one descriptor out.
        const int result = connection ? sd_bus_call_method(connection.get(), kService, kPath,
                                                           "org.freedesktop.DBus.Mock", "AddMethod",
                                                           &error, nullptr, "sssss", kManager,
                                                           "Inhibit", "ssss", "h", code.c_str())
                                      : -1;
        if (result < 0)
        {
            ADD_FAILURE() << "the stand-in's Inhibit cannot be replaced: "
                          << (error.message != nullptr ? error.message : "no bus");
            sd_bus_error_free(&error);
            return;
        }
    }
    // Set only when the mock runs and any Inhibit replacement was accepted; every early return
    // leaves it false.
    m_valid = true;
}

std::vector<StandInLogind::Lock> StandInLogind::Held() const
{
    std::vector<Lock> locks;
    const StandInBus connection = OpenSystemBus();
    sd_bus_message* reply = nullptr;
    if (!connection || sd_bus_call_method(connection.get(), kService, kPath, kManager,
                                          "ListInhibitors", nullptr, &reply, "") < 0)
    {
        ADD_FAILURE() << "the stand-in login manager does not list its locks";
        return locks;
    }
    // The reply is an array of (what, who, why, mode, uid, pid). The strings point into the reply,
    // so they are copied into each Lock before the unref below.
    if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") > 0)
    {
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        std::uint32_t uid = 0, pid = 0;
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
            locks.push_back({what, who, why, mode});
    }
    sd_bus_message_unref(reply);
    return locks;
}

bool StandInLogind::WaitUntilNoneHeld(int guardMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    // Polls every 20 ms. A list that cannot be fetched comes back empty from Held, after Held has
    // recorded a failure, and so ends this wait with true.
    while (!Held().empty())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<StandInLogind::Lock> StandInLogind::Requests() const
{
    // Each call is one line: time, method, then the arguments in double quotes.
    const std::string start = " Inhibit \"", separator = "\" \"";
    std::vector<Lock> requests;
    std::ifstream log(m_callLog);
    std::string text;
    while (std::getline(log, text))
    {
        const std::size_t at = text.find(start);
        // Only lines that end in a quote, and whose first space is the one before ' Inhibit "',
        // count. For 12.5 Inhibit "a" "b" "c" "d" the text kept is a" "b" "c" "d, which the loop
        // cuts at each " " into a, b, c and d.
        if (at == std::string::npos || text.back() != '"' || text.find(' ') != at)
            continue;
        std::vector<std::string> fields;
        std::string rest = text.substr(at + start.size(), text.size() - at - start.size() - 1);
        for (std::size_t cut; (cut = rest.find(separator)) != std::string::npos;)
        {
            fields.push_back(rest.substr(0, cut));
            rest.erase(0, cut + separator.size());
        }
        fields.push_back(rest);
        if (fields.size() == 4)
            requests.push_back({fields[0], fields[1], fields[2], fields[3]});
        else
            ADD_FAILURE() << "an Inhibit call of another shape: " << text;
    }
    return requests;
}

std::vector<int> StandInLogind::LockFds(pid_t pid) const
{
    std::set<std::string> kept;
    // These are the pipes the mock holds; a descriptor of pid on one of them is an end the mock
    // handed out.
    for (const auto& [fd, target] : OpenPipes(Pid()))
        kept.insert(target);
    std::vector<int> locks;
    for (const auto& [fd, target] : OpenPipes(pid))
        if (kept.count(target) != 0)
            locks.push_back(fd);
    return locks;
}

std::ostream& operator<<(std::ostream& stream, const StandInLogind::Lock& lock)
{
    return stream << "{what \"" << lock.what << "\", who \"" << lock.who << "\", why \"" << lock.why
                  << "\", mode \"" << lock.mode << "\"}";
}
