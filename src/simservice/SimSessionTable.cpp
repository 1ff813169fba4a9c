/*
 * Keeps the open sessions by id and the routes that carry the kernel's notices to them, all under
 * m_mutex. Open gives each session the next id and a random token, which Find must match. The
 * table holds sessions strongly until Close, while routes hold only weak references, so a route
 * never keeps an ended session alive. Notices for a registration without a route are buffered
 * while a RegisterMatching is under way, and m_entryHolders counts the sessions holding each
 * entry. The kernel's On calls pass through m_sinkMutex, so Detach can cut them off.
 */
#include "simservice/SimSessionTable.h"

#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"
#include "platform/RetryOnSignal.h"
#include "simservice/SimSession.h"

#include <random>
#include <sys/random.h>

namespace sim
{
using ipc::WireProtocol;
using ipc::WireWriter;
using platform::BackendId;

namespace
{
// Notices held for registrations whose RegisterMatching has not returned, over all of them,
// and registrations they are held for.
constexpr std::size_t kMaxEarlyNotices = 256;
// Together the two limits bound the memory held for unrouted notices, however many registrations
// send them.
constexpr std::size_t kMaxEarlyRegistrations = 64;

// A session's secret from the kernel's random source: one call, no device to open per session.
std::uint64_t RandomToken()
{
    std::uint64_t token = 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&token);
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop reads on until all eight bytes
    // are filled. An error or a zero return ends it.
    while (got < sizeof token)
    {
        const ssize_t read = platform::RetryOnSignal(
            [&] { return ::getrandom(bytes + got, sizeof token - got, 0); });
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    // When the kernel source falls short, the bytes already read are discarded. The token is then
    // built from two random_device draws, one shifted into the high half.
    if (got < sizeof token)
    {
        std::random_device device;
        token = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    return token;
}
} // namespace

std::shared_ptr<SimSession> SimSessionTable::Open(SimKernel& kernel, std::size_t maxHeldPerKind)
{
    // The token is drawn before the lock is taken, so the random source never holds up other table
    // calls.
    const std::uint64_t token = RandomToken();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids start at 1 and only grow, so a closed session's id is not handed out again.
    const std::uint64_t id = m_nextSession++;
    auto session = std::make_shared<SimSession>(id, token, kernel, *this, maxHeldPerKind);
    m_sessions[id] = session;
    return session;
}

std::shared_ptr<SimSession> SimSessionTable::Find(std::uint64_t id, std::uint64_t token) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sessions.find(id);
    // A wrong token gives the same null as an unknown id.
    if (found == m_sessions.end() || found->second->Token() != token)
        return nullptr;
    return found->second;
}

void SimSessionTable::Close(std::uint64_t id, const std::set<BackendId>& registrations,
                            const std::set<BackendId>& connections)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.erase(id);
    for (const BackendId registration : registrations)
        m_byRegistration.erase(registration);
    for (const BackendId connection : connections)
        m_byConnection.erase(connection);
}

std::vector<platform::ServiceNotice> SimSessionTable::RouteRegistration(std::uint64_t session,
                                                                        BackendId registration)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A session that ended meanwhile gets no route: its end gave the registration back.
    auto open = m_sessions.find(session);
    if (open != m_sessions.end())
        m_byRegistration[registration] = open->second;
    std::vector<platform::ServiceNotice> early;
    auto found = m_earlyNotices.find(registration);
    if (found != m_earlyNotices.end())
    {
        // The held notices leave the buffer and its count together, so PendingNoticeCount drops by
        // their number.
        early = std::move(found->second);
        m_earlyNoticeCount -= early.size();
        m_earlyNotices.erase(found);
    }
    return early;
}

void SimSessionTable::BeginRegistration()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_registering;
}

void SimSessionTable::EndRegistration()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The guard keeps an End without a matching Begin from wrapping the count below zero.
    if (m_registering > 0)
        --m_registering;
    if (m_registering == 0)
    {
        m_earlyNotices.clear();
        m_earlyNoticeCount = 0;
    }
}

void SimSessionTable::RouteConnection(std::uint64_t session, BackendId connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto open = m_sessions.find(session);
    if (open != m_sessions.end())
        m_byConnection[connection] = open->second;
}

void SimSessionTable::DropRegistration(BackendId registration)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_byRegistration.erase(registration);
}

void SimSessionTable::DropConnection(BackendId connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_byConnection.erase(connection);
}

void SimSessionTable::HoldEntries(const std::vector<BackendId>& entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const BackendId entry : entries)
        ++m_entryHolders[entry];
}

bool SimSessionTable::LetGoEntry(BackendId entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entryHolders.find(entry);
    // An entry that nobody counts is treated as last held, so its kernel reference goes back.
    if (found == m_entryHolders.end())
        return true;
    // For example, if two sessions hold entry 9, the first LetGoEntry lowers its count to 1 and
    // returns false. The second erases it and returns true.
    if (--found->second > 0)
        return false;
    m_entryHolders.erase(found);
    return true;
}

void SimSessionTable::RouteServiceNotice(const platform::ServiceNotice& notice)
{
    std::shared_ptr<SimSession> session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_byRegistration.find(notice.registration);
        if (found == m_byRegistration.end())
        {
            // With no RegisterMatching under way nobody can claim it: its session has ended.
            if (m_registering == 0)
                return;
            // Its RegisterMatching may be under way (else it goes with the rest when the last
            // one ends, or with the oldest when too many wait).
            m_earlyNotices[notice.registration].push_back(notice);
            ++m_earlyNoticeCount;
            // Whole registrations are dropped, the smallest id first, until both limits hold
            // again. For example, a 65th registration with early notices drops all notices of the
            // smallest id.
            while (m_earlyNoticeCount > kMaxEarlyNotices ||
                   m_earlyNotices.size() > kMaxEarlyRegistrations)
            {
                m_earlyNoticeCount -= m_earlyNotices.begin()->second.size();
                m_earlyNotices.erase(m_earlyNotices.begin());
            }
            return;
        }
        // The route is weak, so a session that is already gone yields null and the notice is
        // dropped.
        session = found->second.lock();
    }
    // The services become the session's before the notice goes out, so the client may name them on
    // receipt. A session that ended meanwhile gets nothing, and the write happens outside m_mutex.
    if (session == nullptr || !session->AdoptEntries(notice.services))
        return;
    WireWriter out = WireProtocol::Begin(WireProtocol::OpServiceNotice, 0);
    WireProtocol::Write(out, notice);
    session->SendNotice(out.Data());
}

void SimSessionTable::RouteQueueNotice(const platform::QueueNotice& notice)
{
    std::shared_ptr<SimSession> session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_byConnection.find(notice.connection);
        if (found == m_byConnection.end())
            return;
        session = found->second.lock();
    }
    if (session == nullptr)
        return;
    WireWriter out = WireProtocol::Begin(WireProtocol::OpQueueNotice, 0);
    WireProtocol::Write(out, notice);
    // A queue notice larger than the channel's default payload limit is not sent.
    if (out.Data().size() <= ipc::WireChannel::kDefaultMaxPayload)
        session->SendNotice(out.Data());
}

void SimSessionTable::Detach()
{
    // Taking m_sinkMutex waits for any On call that is routing a notice right now.
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_detached = true;
}

std::size_t SimSessionTable::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.size();
}

std::size_t SimSessionTable::PendingNoticeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_earlyNoticeCount;
}

std::size_t SimSessionTable::HeldEntryCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entryHolders.size();
}

void SimSessionTable::OnServiceNotice(const platform::ServiceNotice& notice)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    // Checked under the same lock Detach takes, so no notice is routed after Detach returns.
    if (!m_detached)
        RouteServiceNotice(notice);
}

void SimSessionTable::OnQueueNotice(const platform::QueueNotice& notice)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (!m_detached)
        RouteQueueNotice(notice);
}
} // namespace sim
