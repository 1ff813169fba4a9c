#pragma once

#include "platform/KernelMessages.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ipc
{
// What the service backend keeps of its matching registrations across sessions with the
// service: each registration (by the id its caller holds) with its id at the service in the
// session that knows it, and the services the current session has published, by class, so
// that their end can be reported when the session ends. Not thread-safe: the backend's lock
// guards it.
class ServiceRegistrations
{
public:
    struct Registration
    {
        std::string className;
        platform::MatchingNotice notice = platform::MatchingNotice::Publish;
        std::uint32_t generation = 0; // session in which serverId is valid (0: none)
        platform::BackendId serverId = 0;
    };

    // A new registration; with a generation, the service of that (current) session holds it.
    void Add(platform::BackendId client, const Registration& registration);
    // Forgets a registration; false when it is unknown.
    bool Remove(platform::BackendId client, std::uint32_t currentGeneration, Registration& removed);
    // The service of a new session holds the registration now; false when it went meanwhile.
    bool Renew(platform::BackendId client, std::uint32_t generation, platform::BackendId serverId);
    std::vector<std::pair<platform::BackendId, Registration>> All() const;

    // The caller's id of a registration of the current session's service, else fallback.
    platform::BackendId ClientOf(platform::BackendId serverRegistration,
                                 platform::BackendId fallback) const;
    // A service of the current session, live until a terminate notice or the session's end.
    void Publish(platform::BackendId service, const std::string& className);
    // A notice of a registration names these services: they go live or end.
    void Noticed(platform::BackendId client, const std::vector<platform::BackendId>& services);
    // The session ended: every live service is reported terminated to the terminate
    // registrations of its class, and every registration waits for the next session.
    std::vector<platform::ServiceNotice> EndSession();

private:
    std::map<platform::BackendId, Registration> m_registrations; // by the caller's id
    std::map<platform::BackendId, platform::BackendId>
        m_byServer;                                            // current session: server -> caller
    std::map<platform::BackendId, std::string> m_liveServices; // current session's services
};
} // namespace ipc
