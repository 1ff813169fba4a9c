#pragma once

#include "ipc/ServiceEndpoint.h"

#include <ostream>

namespace sim
{
// Runs the simulator service of the command line: a simulated kernel served at the endpoint
// until a stop request or SIGINT, SIGTERM or SIGHUP. As a daemon it detaches from the caller,
// which returns once the service serves (or says why it cannot).
class SimDaemon
{
public:
    // Returns the command line's exit code.
    static int Serve(const ipc::ServiceEndpoint& endpoint, bool daemon, std::ostream& out,
                     std::ostream& err);

private:
    // In the daemon's child: new session, standard streams on /dev/null, every other
    // inherited descriptor closed but keep (which is moved to 3).
    static void Detach(int& keep);
};
} // namespace sim
