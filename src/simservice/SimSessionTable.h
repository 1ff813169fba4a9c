#pragma once

#include "platform/NoticeSink.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace sim
{
class SimKernel;
class SimSession;

// The service's sessions, and the routes of the kernel's notices to them: a registration's
// publish and terminate notices go to the session that registered it, a connection's queue
// notices to the session that opened it. It is the kernel's notice sink. A notice that comes
// before its RegisterMatching has returned is held until then (a bounded number; with too
// many, the oldest go); with no RegisterMatching under way, nobody can claim a notice without
// a route (its session has ended), so it is dropped.
//
// It also counts, per registry entry, the sessions that hold it: the kernel's reference is
// given back only when the last of them lets go, so one session's release never takes an
// entry from another.
class SimSessionTable final : public platform::NoticeSink
{
public:
    SimSessionTable() = default;

    SimSessionTable(const SimSessionTable&) = delete;
    SimSessionTable& operator=(const SimSessionTable&) = delete;

    // A new session with the next id and a fresh secret token.
    std::shared_ptr<SimSession> Open(SimKernel& kernel, std::size_t maxHeldPerKind);
    // The session with the id, if the token is its own.
    std::shared_ptr<SimSession> Find(std::uint64_t id, std::uint64_t token) const;
    // Forgets an ended session and the routes of what it held.
    void Close(std::uint64_t id, const std::set<platform::BackendId>& registrations,
               const std::set<platform::BackendId>& connections);

    // A RegisterMatching is under way: notices without a route are held until it ends.
    void BeginRegistration();
    // Routes a registration's notices to the session (if it is still open) and returns the
    // notices that came early, for the caller to route once its reply is on the way.
    std::vector<platform::ServiceNotice> RouteRegistration(std::uint64_t session,
                                                           platform::BackendId registration);
    // The RegisterMatching begun has ended (routed or not); with none left under way, the
    // notices still held have nobody to go to and are dropped.
    void EndRegistration();
    void RouteConnection(std::uint64_t session, platform::BackendId connection);
    void DropRegistration(platform::BackendId registration);
    void DropConnection(platform::BackendId connection);

    // A session holds these entries now (each once per session).
    void HoldEntries(const std::vector<platform::BackendId>& entries);
    // A session lets go of an entry it held; true when it was the last holder, so the
    // kernel's reference goes back.
    bool LetGoEntry(platform::BackendId entry);

    void RouteServiceNotice(const platform::ServiceNotice& notice);
    void RouteQueueNotice(const platform::QueueNotice& notice);

    // No notice of the kernel is routed once this returns; one under way is waited for.
    void Detach();

    std::size_t Count() const;
    std::size_t PendingNoticeCount() const;
    // Registry entries that some session holds.
    std::size_t HeldEntryCount() const;

    // platform::NoticeSink: the kernel's notices, until Detach.
    void OnServiceNotice(const platform::ServiceNotice& notice) override;
    void OnQueueNotice(const platform::QueueNotice& notice) override;

private:
    // Held while a notice of the kernel is routed, so Detach waits for one under way. Routing
    // never calls into the kernel, so this cannot close a cycle with the kernel's own locks.
    std::mutex m_sinkMutex;
    bool m_detached = false;

    mutable std::mutex m_mutex;
    std::map<std::uint64_t, std::shared_ptr<SimSession>> m_sessions;
    std::map<platform::BackendId, std::weak_ptr<SimSession>> m_byRegistration;
    std::map<platform::BackendId, std::weak_ptr<SimSession>> m_byConnection;
    // Notices of registrations whose RegisterMatching has not returned yet, and how many.
    std::map<platform::BackendId, std::vector<platform::ServiceNotice>> m_earlyNotices;
    std::size_t m_earlyNoticeCount = 0;
    std::size_t m_registering = 0; // RegisterMatching calls under way
    std::map<platform::BackendId, std::size_t> m_entryHolders;
    std::uint64_t m_nextSession = 1;
};
} // namespace sim
