/*
 * Implements the test HTTP server as one background thread that accepts loopback connections one
 * at a time. For each one it reads the request header, records the request line, and either
 * replies with the configured status and body or, when stalling, keeps the socket open. The mutex
 * guards the reply settings, the stalling flag and the request list shared with test threads,
 * while held sockets are touched only by the server thread. Tests call waitForRequests to block
 * until a given number of requests has been recorded.
 */
#include "LoopbackHttpServer.h"

#include <algorithm>
#include <chrono>

LoopbackHttpServer::LoopbackHttpServer() : juce::Thread("LoopbackHttpServer")
{
    // Port 0 lets the system choose a free port; if the listener cannot be created, m_port stays 0
    // and the thread still starts.
    if (m_listener.createListener(0, "127.0.0.1"))
        m_port = m_listener.getBoundPort();
    startThread();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stopThread(5000); // the accept loop wakes every 50 ms
    m_listener.close();
}

void LoopbackHttpServer::setReply(int status, const std::string& body)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
    m_body = body;
}

juce::String LoopbackHttpServer::getAddress(const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String(m_port) + path;
}

std::vector<juce::String> LoopbackHttpServer::waitForRequests(size_t count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Bounded at 20 s: on time-out it returns fewer lines than asked, so the callers' size checks
    // fail instead of hanging.
    m_requestArrived.wait_for(lock, std::chrono::seconds(20),
                              [&] { return m_requests.size() >= count; });
    return m_requests;
}

juce::String LoopbackHttpServer::unreachableAddress()
{
    juce::StreamingSocket probe;
    // Binding port 0 yields a port the system has just found free.
    probe.createListener(0, "127.0.0.1");
    const int port = probe.getBoundPort();
    probe.close(); // the port is free again and nothing answers on it
    return "http://127.0.0.1:" + juce::String(port) + "/update.xml";
}

void LoopbackHttpServer::setStalling(bool stalling)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stalling = stalling;
}

void LoopbackHttpServer::run()
{
    while (!threadShouldExit())
    {
        // Held sockets are checked on every pass, at least every 50 ms given the wait below, so
        // clients that have closed are dropped promptly.
        releaseFinishedStalls();
        // The 50 ms wait lets the loop see threadShouldExit soon after stopThread is called.
        if (m_listener.waitUntilReady(true, 50) != 1)
            continue;
        std::unique_ptr<juce::StreamingSocket> client(m_listener.waitForNextConnection());
        // A connection that never sends a complete header is dropped without a reply.
        if (client == nullptr || !receiveRequest(*client))
            continue;
        bool stalling = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Copied under the lock, so a concurrent setStalling takes effect from the next
            // connection on.
            stalling = m_stalling;
        }
        if (stalling)
            m_held.push_back(
                {std::move(client), juce::Time::getMillisecondCounter() + kStallLimitMs});
        else
            reply(*client);
    }
    m_held.clear(); // closes every stalled connection
}

void LoopbackHttpServer::releaseFinishedStalls()
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto finished = [now](const Held& held)
    {
        // Taking the difference as a signed 32-bit value survives counter wrap-around: with
        // releaseAt at 10 and now just before it at 5, the result is -5 and not a huge unsigned
        // number.
        if (static_cast<juce::int32>(now - held.releaseAt) >= 0)
            return true;
        // Readable with nothing to read: the client has closed its end.
        char probe = 0;
        return held.socket->waitUntilReady(true, 0) == 1 &&
               held.socket->read(&probe, 1, false) <= 0;
    };
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(), finished), m_held.end());
}

bool LoopbackHttpServer::receiveRequest(juce::StreamingSocket& client)
{
    juce::MemoryBlock received;
    char chunk[1024];
    // Reads until the blank line that ends the headers, or until 64 KiB have arrived; any body
    // after the headers is never read.
    while (!received.toString().contains("\r\n\r\n") && received.getSize() < 65536)
    {
        // A client that stays silent for 5 s, or closes first, counts as no request.
        if (client.waitUntilReady(true, 5000) != 1)
            return false;
        const int n = client.read(chunk, sizeof(chunk), false);
        if (n <= 0)
            return false;
        received.append(chunk, static_cast<size_t>(n));
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Keeps only the text up to the first CRLF, such as GET /update.xml?q=x HTTP/1.1.
        m_requests.push_back(received.toString().upToFirstOccurrenceOf("\r\n", false, false));
    }
    // Notified after the lock is released, so woken waiters can take the lock at once.
    m_requestArrived.notify_all();
    return true;
}

void LoopbackHttpServer::reply(juce::StreamingSocket& client)
{
    int status = 0;
    std::string body;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        status = m_status;
        body = m_body;
    }
    const std::string reply =
        "HTTP/1.1 " + std::to_string(status) + " Reply\r\n" + "Content-Type: text/xml\r\n" +
        "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    client.write(reply.data(), static_cast<int>(reply.size()));
    client.close();
}
