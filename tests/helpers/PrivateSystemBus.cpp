/*
 * Sets up one of three private buses in a temporary folder and points DBUS_SYSTEM_BUS_ADDRESS at
 * it. For a daemon it writes a permissive configuration, starts dbus-daemon and reads the address
 * the daemon prints on a pipe. For a mute bus it binds a socket that nothing accepts on. The
 * destructor restores the variable, drops the daemon, closes the socket and unlinks the socket
 * file. WaitForOwner connects its own sd-bus client to the daemon to watch for a name's owner.
 */
#include "helpers/PrivateSystemBus.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr const char* kAddressVariable = "DBUS_SYSTEM_BUS_ADDRESS";

// The daemon listens only on the given socket, authenticates peers by their credentials (EXTERNAL)
// and lets any connection send to, own or eavesdrop on any name.
std::string Configuration(const std::string& socketPath)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path=" +
           socketPath +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

int ListeningSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path plus its terminating zero must fit in sun_path; on Linux that is 108 bytes, so a
    // path of 108 characters is rejected.
    if (fd < 0 || path.size() >= sizeof(address.sun_path))
    {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    path.copy(address.sun_path, path.size());
    // A backlog of 16 lets clients connect even though nothing ever accepts them.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 16) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct PrivateBusUnref
{
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
} // namespace

PrivateSystemBus::PrivateSystemBus(Kind kind)
{
    if (!m_folder.IsValid())
        return;
    m_socketPath = m_folder.Path() + "/system_bus_socket";
    const std::string& socketPath = m_socketPath;
    switch (kind)
    {
    case Kind::Daemon:
        StartDaemon();
        break;
    case Kind::Absent:
        m_address = "unix:path=" + socketPath;
        break;
    case Kind::Mute:
        m_muteSocket = ListeningSocket(socketPath);
        if (m_muteSocket >= 0)
            m_address = "unix:path=" + socketPath;
        break;
    }
    // With no address (invalid folder, failed daemon or failed socket) the environment is left
    // alone and IsValid() is false.
    if (m_address.empty())
        return;
    if (const char* previous = std::getenv(kAddressVariable))
        m_previous = previous;
    ::setenv(kAddressVariable, m_address.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus()
{
    // Restores only when the constructor changed the variable; a variable that was absent before
    // is removed again.
    if (!m_address.empty())
    {
        if (m_previous)
            ::setenv(kAddressVariable, m_previous->c_str(), 1);
        else
            ::unsetenv(kAddressVariable);
    }
    m_daemon.reset();
    if (m_muteSocket >= 0)
        ::close(m_muteSocket);
    // The folder's removal passes over sockets.
    if (!m_socketPath.empty())
        ::unlink(m_socketPath.c_str());
}

void PrivateSystemBus::StartDaemon()
{
    const std::string configPath = m_folder.Path() + "/bus.conf";
    std::ofstream(configPath) << Configuration(m_socketPath);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return;
    // The daemon writes its address to descriptor 3 once it listens.
    m_daemon = std::make_unique<SpawnedProgram>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + configPath, "--nofork",
                                 "--print-address=3"},
        m_folder.Path() + "/daemon.log", pipe[1]);
    ::close(pipe[1]);
    // The parent's write end is already closed, so a read returns zero once the daemon exits,
    // which ends the loop instead of waiting out the poll limit.
    std::string line;
    pollfd entry{pipe[0], POLLIN, 0};
    char buffer[512];
    // Reads until a newline arrives, the program is no longer started, poll waits 60 seconds with
    // nothing, or the pipe errors or closes.
    while (m_daemon->Started() && line.find('\n') == std::string::npos &&
           ::poll(&entry, 1, 60000) > 0)
    {
        const ssize_t got = ::read(pipe[0], buffer, sizeof(buffer));
        if (got <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    // Without a full line the daemon is dropped and m_address stays empty, so the constructor
    // skips the environment.
    if (line.find('\n') == std::string::npos)
    {
        ADD_FAILURE() << "dbus-daemon gave no address";
        m_daemon.reset();
        return;
    }
    m_address = line.substr(0, line.find('\n'));
}

bool PrivateSystemBus::WaitForOwner(const std::string& name, int guardMs) const
{
    if (!m_daemon)
        return false;
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0)
        return false;
    const std::unique_ptr<sd_bus, PrivateBusUnref> bus(raw);
    // A bus-client connection sends the Hello call, which the daemon requires before any other
    // call.
    if (sd_bus_set_address(raw, m_address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0)
        return false;

    // Listen for the owner's arrival first, then ask, so that it cannot come in between.
    struct Watch
    {
        const std::string& name;
        bool owned = false;
    } watch{name};
    const auto arrived = [](sd_bus_message* message, void* userdata, sd_bus_error*) -> int
    {
        auto& seen = *static_cast<Watch*>(userdata);
        const char* ownerName = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        // An empty new owner means the name was released, so only a non-empty one counts.
        if (sd_bus_message_read(message, "sss", &ownerName, &oldOwner, &newOwner) > 0 &&
            seen.name == ownerName && newOwner != nullptr && *newOwner != '\0')
            seen.owned = true;
        return 0;
    };
    if (sd_bus_match_signal(raw, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", arrived, &watch) < 0)
        return false;
    sd_bus_message* reply = nullptr;
    int has = 0;
    // If the call fails, has stays zero and the signal wait below decides.
    if (sd_bus_call_method(raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                           name.c_str()) >= 0)
        sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    if (has != 0)
        return true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!watch.owned && std::chrono::steady_clock::now() < deadline)
    {
        const int processed = sd_bus_process(raw, nullptr);
        if (processed < 0)
            return false;
        // sd_bus_process returns zero when it had nothing to do; the wait then sleeps up to 100 ms
        // (100000 µs) before the deadline is checked again.
        if (processed == 0)
            sd_bus_wait(raw, 100000);
    }
    return watch.owned;
}
