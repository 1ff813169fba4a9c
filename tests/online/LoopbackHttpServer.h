#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A minimal HTTP/1.1 server on 127.0.0.1 for tests: every request gets the same reply
// (status and body set by the test) and its request line is recorded. In stalling mode it
// records the request but never answers: the connection stays open until the client
// closes it, the server goes, or kStallLimitMs pass.
class LoopbackHttpServer : private juce::Thread
{
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    // The body is sent as these bytes, unchanged (they need not be text).
    void setReply(int status, const std::string& body);
    void setStalling(bool stalling);

    static constexpr int kStallLimitMs = 30000;

    int getPort() const { return m_port; }
    juce::String getAddress(const juce::String& path = "/update.xml") const;

    // Waits (bounded) until at least count requests arrived; returns all request lines
    // ("GET /path?q=... HTTP/1.1") received so far.
    std::vector<juce::String> waitForRequests(size_t count);

    // An address on loopback where nothing listens.
    static juce::String unreachableAddress();

private:
    void run() override;
    struct Held
    {
        std::unique_ptr<juce::StreamingSocket> socket;
        juce::uint32 releaseAt;
    };

    // Reads and records the request; false when no complete request arrived.
    bool receiveRequest(juce::StreamingSocket& client);
    void reply(juce::StreamingSocket& client);
    void releaseFinishedStalls();

    juce::StreamingSocket m_listener;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_requestArrived;
    std::vector<juce::String> m_requests;
    int m_status = 200;
    std::string m_body;
    bool m_stalling = false;
    std::vector<Held> m_held; // server thread only
};
