#pragma once

#include "helpers/SpawnedProgram.h"
#include "helpers/TempFolder.h"

#include <memory>
#include <optional>
#include <string>

// A system bus of the test's own, named by DBUS_SYSTEM_BUS_ADDRESS for this process and the
// programs it starts while the object lives (then what was there comes back), so that no test
// reaches the machine's system bus:
// - Daemon: a D-Bus daemon with a configuration of its own (anyone may own any name; nothing
//   is started on demand);
// - Absent: an address where nothing listens;
// - Mute: a socket that takes connections and never reads or writes a byte.
class PrivateSystemBus
{
public:
    enum class Kind
    {
        Daemon,
        Absent,
        Mute,
    };

    explicit PrivateSystemBus(Kind kind = Kind::Daemon);
    ~PrivateSystemBus();

    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool IsValid() const { return !m_address.empty(); }
    const std::string& Address() const { return m_address; }
    const TempFolder& Folder() const { return m_folder; }

    // Waits until the name has an owner on the daemon, told by the daemon itself; false when
    // that did not happen within the failure guard.
    bool WaitForOwner(const std::string& name, int guardMs = 60000) const;

private:
    void StartDaemon();

    TempFolder m_folder{"vuxa-bus"};
    std::unique_ptr<SpawnedProgram> m_daemon;
    std::string m_socketPath;
    int m_muteSocket = -1;
    std::string m_address;
    std::optional<std::string> m_previous;
};
