/*
 * Keeps the client-side record of matching registrations across sessions. For each it holds the
 * class, the notice kind and the service's id for it in the current session, and it also tracks
 * the live services by class. The link fills it as sessions start and notices arrive. EndSession
 * turns the live services into terminate notices and resets every registration for renewal.
 */
#include "ipc/ServiceRegistrations.h"

namespace ipc
{
void ServiceRegistrations::Add(platform::BackendId client, const Registration& registration)
{
    m_registrations[client] = registration;
    // Generation 0 means no service took this registration, so there is no service id to map back.
    if (registration.generation != 0)
        m_byServer[registration.serverId] = client;
}

bool ServiceRegistrations::Remove(platform::BackendId client, std::uint32_t currentGeneration,
                                  Registration& removed)
{
    auto found = m_registrations.find(client);
    if (found == m_registrations.end())
        return false;
    removed = found->second;
    m_registrations.erase(found);
    // Only a registration of the current session owns its service id; an older one's id may
    // already name another registration of the new session.
    if (removed.generation != 0 && removed.generation == currentGeneration)
        m_byServer.erase(removed.serverId);
    return true;
}

bool ServiceRegistrations::Renew(platform::BackendId client, std::uint32_t generation,
                                 platform::BackendId serverId)
{
    auto found = m_registrations.find(client);
    if (found == m_registrations.end())
        return false;
    found->second.generation = generation;
    found->second.serverId = serverId;
    // No older entry for this client is erased here, since EndSession has already cleared this
    // map.
    m_byServer[serverId] = client;
    return true;
}

std::vector<std::pair<platform::BackendId, ServiceRegistrations::Registration>>
ServiceRegistrations::All() const
{
    // A copy, so the link can walk it after releasing its lock.
    return {m_registrations.begin(), m_registrations.end()};
}

platform::BackendId ServiceRegistrations::ClientOf(platform::BackendId serverRegistration,
                                                   platform::BackendId fallback) const
{
    auto found = m_byServer.find(serverRegistration);
    return found != m_byServer.end() ? found->second : fallback;
}

void ServiceRegistrations::Publish(platform::BackendId service, const std::string& className)
{
    m_liveServices[service] = className;
}

void ServiceRegistrations::Noticed(platform::BackendId client,
                                   const std::vector<platform::BackendId>& services)
{
    auto registration = m_registrations.find(client);
    if (registration == m_registrations.end())
        return;
    for (const platform::BackendId service : services)
    {
        // A notice takes its meaning from the registration it answers: a Publish one adds the
        // services under its class, and a Terminate one removes them.
        if (registration->second.notice == platform::MatchingNotice::Publish)
            m_liveServices[service] = registration->second.className;
        else
            m_liveServices.erase(service);
    }
}

std::vector<platform::ServiceNotice> ServiceRegistrations::EndSession()
{
    std::vector<platform::ServiceNotice> terminated;
    for (auto& [client, registration] : m_registrations)
    {
        // Each Terminate registration gets every live service of its class, so two of them for one
        // class both report the same services.
        if (registration.notice == platform::MatchingNotice::Terminate)
        {
            platform::ServiceNotice notice{client, {}};
            for (const auto& [service, className] : m_liveServices)
                if (className == registration.className)
                    notice.services.push_back(service);
            if (!notice.services.empty())
                terminated.push_back(std::move(notice));
        }
        // Cleared so the next session renews the registration, and so that Remove leaves
        // m_byServer alone.
        registration.generation = 0;
        registration.serverId = 0;
    }
    m_byServer.clear();
    m_liveServices.clear();
    return terminated;
}
} // namespace ipc
