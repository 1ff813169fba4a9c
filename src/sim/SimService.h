#pragma once

#include "platform/ServiceEndpoint.h"
#include "platform/UnixSocket.h"
#include "platform/WireChannel.h"
#include "sim/SimControlProtocol.h"
#include "sim/SimKernel.h"
#include "sim/SimTranscript.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sim
{

// Serves a simulated kernel to other processes over a local socket (the server side of
// platform::ServiceBackend) and takes the command line's control requests.
//
// Each client socket has a thread. A session socket carries the notices of its owner's
// registrations and connections; call sockets attached to a session (by its id and secret
// token) carry backend requests, one at a time, each answered once. A session may only name
// objects that the service handed to it; when its socket closes, everything it still holds
// is closed and released. Only the user who runs the service may connect (the peer's uid).
// A frame that fails validation, or does not arrive whole in time, drops that socket; the
// service itself keeps serving. With every client slot taken, new clients wait in the listen
// queue until one is free. A session holds a bounded number of registrations, ports and
// connections; beyond that its requests are refused with kStatusNoMemory.
class SimService
{
public:
    struct Options
    {
        platform::ServiceEndpoint endpoint = platform::ServiceEndpoint::ForCurrentUser();
        // The user id of a connected peer; the seam for tests of the access check.
        std::function<std::optional<uid_t>(const platform::UnixSocket&)> peerUid;
        std::size_t maxClients = 64;
        // A client's first frame must arrive whole within the hello time-out, every later
        // frame within the frame time-out from its first byte.
        int helloTimeoutMs = 5000;
        int frameTimeoutMs = platform::WireChannel::kFrameTimeoutMs;
        // Registrations, ports and connections one session may hold, each.
        std::size_t maxHeldPerKind = 256;
    };

    SimService(std::shared_ptr<SimKernel> kernel, Options options);
    ~SimService();

    SimService(const SimService&) = delete;
    SimService& operator=(const SimService&) = delete;

    // Takes the endpoint (private folder, lock, socket) and starts serving. False with an
    // error text when the folder is not private, another service holds the endpoint, or the
    // socket cannot be made.
    bool Start(std::string& error);
    // Asks the service to end (any thread, also from a control request); Wait returns then.
    void RequestStop();
    void WaitUntilStopRequested();
    // Ends serving: closes every client and removes the socket. Idempotent.
    void Stop();

    const platform::ServiceEndpoint& Endpoint() const { return m_options.endpoint; }
    std::size_t SessionCount() const;
    // Client sockets being served (sessions, call channels, control, unfinished hellos).
    std::size_t ClientCount() const;
    // Notices held back for registrations whose RegisterMatching has not returned yet.
    std::size_t PendingNoticeCount() const;
    // Sockets refused because their peer was another user.
    std::size_t RefusedPeers() const { return m_refusedPeers.load(); }

    // The answer to one control request (the control channel's handler; also for tests).
    SimControlProtocol::Reply Control(const SimControlProtocol::Request& request);

private:
    struct Session;
    struct Client;
    class Router;
    struct DacExtras
    {
        std::string vendorName;
        std::string productName;
        std::array<std::uint8_t, 3> driverVersion{};
    };

    void AcceptLoop();
    bool HasFreeSlot() const;
    void WaitForLeavingClient();
    void ReapClients(bool all);
    void ServeClient(Client& client);
    void ServeSession(platform::WireChannel& channel, std::uint32_t sequence);
    void ServeCalls(platform::WireChannel& channel, std::uint32_t sequence,
                    const std::vector<std::uint8_t>& hello);
    void ServeControl(platform::WireChannel& channel, std::uint32_t sequence);
    bool HandleCall(Session& session, const std::vector<std::uint8_t>& payload,
                    std::vector<std::uint8_t>& reply);
    void EndSession(const std::shared_ptr<Session>& session);

    void RouteServiceNotice(const platform::ServiceNotice& notice);
    void RouteQueueNotice(const platform::QueueNotice& notice);
    void SendNotice(const std::shared_ptr<Session>& session,
                    const std::vector<std::uint8_t>& payload);

    // Control helpers.
    bool FindDac(const std::string& serial, DacId& dac, std::string& error) const;
    SimControlProtocol::Reply Plug(const SimControlProtocol::Request& request);
    SimControlProtocol::DacReport Report(const DacStatus& status) const;

    const std::shared_ptr<SimKernel> m_kernel;
    const Options m_options;
    std::shared_ptr<Router> m_router;
    SimTranscript m_transcript;

    platform::UnixSocket m_listener;
    int m_lockFd = -1;
    ino_t m_socketInode = 0;
    std::thread m_acceptThread;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_refusedPeers{0};

    std::mutex m_stopMutex;
    std::condition_variable m_stopRequested;
    bool m_stopFlag = false;

    mutable std::mutex m_clientsMutex;
    std::list<std::unique_ptr<Client>> m_clients;
    std::condition_variable m_clientLeft;

    mutable std::mutex m_routeMutex;
    std::map<std::uint64_t, std::shared_ptr<Session>> m_sessions;
    std::map<platform::BackendId, std::weak_ptr<Session>> m_sessionByRegistration;
    std::map<platform::BackendId, std::weak_ptr<Session>> m_sessionByConnection;
    // Notices of registrations whose RegisterMatching has not returned yet, and how many.
    std::map<platform::BackendId, std::vector<platform::ServiceNotice>> m_earlyNotices;
    std::size_t m_earlyNoticeCount = 0;
    std::uint64_t m_nextSession = 1;

    mutable std::mutex m_extrasMutex;
    std::map<DacId, DacExtras> m_extras;
    std::mutex m_controlMutex; // one control request at a time
};

} // namespace sim
