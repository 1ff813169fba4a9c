#pragma once

#include "platform/Expected.h"

#include <string>

namespace ipc
{

// Where the simulator service listens: a socket in a folder private to the user. The
// default endpoint is fixed per user: "vuxa-dac-sim/vuxa-dac-sim.sock" in $XDG_RUNTIME_DIR
// when that is set and is a folder owned by the user that no one else may write into
// (unless it is sticky), else "/tmp/vuxa-dac-sim-<uid>/vuxa-dac-sim.sock". The folder is
// 0700 and owned by the user, the socket 0600; the service removes both when it stops.
// Tests give a socket path of their own.
class ServiceEndpoint
{
public:
    explicit ServiceEndpoint(std::string socketPath);

    // The calling user's fixed endpoint.
    static ServiceEndpoint ForCurrentUser();

    const std::string& SocketPath() const noexcept { return m_socketPath; }
    std::string Folder() const;
    // The lock file that the one service of an endpoint holds while it runs.
    std::string LockPath() const;

    // Server side: creates the folder (0700) when missing and checks it: a real folder (not
    // a link), owned by the user, mode 0700. A folder that existed already keeps its mode:
    // when it is open to others it is refused (Denied).
    platform::Expected<void> PrepareFolder() const;
    // Client side: the folder exists, is not a link, is owned by the user and open to no one
    // else; a service behind any other folder is not trusted.
    platform::Expected<void> CheckFolder() const;

private:
    std::string m_socketPath;
};

} // namespace ipc
