#pragma once

#include "ipc/ServiceEndpoint.h"
#include "ipc/UnixSocket.h"
#include "ipc/WireChannel.h"
#include "platform/Expected.h"
#include "platform/FileDescriptor.h"
#include "sim/SimKernel.h"
#include "simservice/SimControl.h"
#include "simservice/SimControlProtocol.h"
#include "simservice/SimSessionTable.h"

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
// ipc::ServiceBackend) and takes the command line's control requests.
//
// The server: it holds the endpoint and accepts clients, each socket on a thread of its own.
// Only the user who runs the service may connect (the peer's uid). A client's first frame
// says what the socket is: a session's own socket or a call channel attached to one
// (SimSession, kept in a SimSessionTable), or a control channel (SimControl). A frame that
// fails validation, or does not arrive whole in time, drops that socket; the service itself
// keeps serving. A client that has not said its first frame yet holds its slot only until
// another client comes while every slot is taken: then the one silent longest is let go, so
// connections that say nothing never cost the others their answer. With every slot taken by
// clients that have spoken, new clients wait in the listen queue until one is free.
//
// The endpoint's folder, socket and lock are the service's while it runs; it removes them
// when it stops, under its lock, so a service that starts meanwhile takes a whole endpoint.
class SimService
{
public:
    struct Options
    {
        ipc::ServiceEndpoint endpoint = ipc::ServiceEndpoint::ForCurrentUser();
        // The user id of a connected peer; the seam for tests of the access check.
        std::function<std::optional<uid_t>(const ipc::UnixSocket&)> peerUid;
        std::size_t maxClients = 64;
        // A client's first frame must arrive whole within the hello time-out, every later
        // frame within the frame time-out from its first byte.
        int helloTimeoutMs = 5000;
        int frameTimeoutMs = ipc::WireChannel::kFrameTimeoutMs;
        // Registrations, ports and connections one session may hold, each.
        std::size_t maxHeldPerKind = 256;
    };

    SimService(std::shared_ptr<SimKernel> kernel, Options options);
    ~SimService();

    SimService(const SimService&) = delete;
    SimService& operator=(const SimService&) = delete;

    // Takes the endpoint (private folder, lock, socket) and starts serving. An error when the
    // folder is not private (Denied), another service holds the endpoint (Busy), or the
    // socket cannot be made.
    platform::Expected<void> Start();
    // Asks the service to end (any thread, also from a control request); Wait returns then.
    void RequestStop();
    void WaitUntilStopRequested();
    // Ends serving: removes the socket, the lock file and the folder (when nothing else is
    // in it), then closes every client. Idempotent.
    void Stop();

    const ipc::ServiceEndpoint& Endpoint() const { return m_options.endpoint; }
    std::size_t SessionCount() const;
    // Client sockets being served (sessions, call channels, control, unfinished hellos).
    std::size_t ClientCount() const;
    // Notices held back for registrations whose RegisterMatching has not returned yet.
    std::size_t PendingNoticeCount() const;
    // Registry entries that some session holds.
    std::size_t HeldEntryCount() const;
    // Sockets refused because their peer was another user.
    std::size_t RefusedPeers() const { return m_refusedPeers.load(); }

    // The answer to one control request (the control channel's handler; also for tests).
    SimControlProtocol::Reply Control(const SimControlProtocol::Request& request);

    // Serves one socket that is connected already, on the calling thread, as an accepted
    // client of this user is served, and returns when it has ended: the seam for tests and
    // the fuzzer, which drive the service over socket pairs without an endpoint.
    void ServeConnected(ipc::UnixSocket socket);

private:
    struct Client;

    void AcceptLoop();
    // The endpoint's lock file, open and locked.
    platform::Expected<platform::FileDescriptor> TakeLock();
    void RemoveEndpoint();
    bool HasFreeSlot() const;
    // Lets the client go that has waited longest without a word, to make room; false when
    // every client has spoken.
    bool DropSilentLocked();
    bool HasSilentClient() const;
    void WaitForLeavingClient();
    void ReapClients(bool all);
    void ServeClient(Client& client);
    void ServeCalls(ipc::WireChannel& channel, std::uint32_t sequence,
                    const std::vector<std::uint8_t>& hello);
    void ServeControl(ipc::WireChannel& channel, std::uint32_t sequence);

    const std::shared_ptr<SimKernel> m_kernel;
    const Options m_options;
    const std::shared_ptr<SimSessionTable> m_sessions;
    SimControl m_control;

    ipc::UnixSocket m_listener;
    platform::FileDescriptor m_lock;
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
};

} // namespace sim
