#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <vector>

// A minimal HTTP/1.1 server on 127.0.0.1 for tests: every request gets the same reply
// (status and body set by the test) and its request line is recorded.
class LoopbackHttpServer : private juce::Thread
{
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    void setReply(int status, const juce::String& body);

    int getPort() const { return m_port; }
    juce::String getAddress(const juce::String& path = "/update.xml") const;

    // Waits (bounded) until at least count requests arrived; returns all request lines
    // ("GET /path?q=... HTTP/1.1") received so far.
    std::vector<juce::String> waitForRequests(size_t count);

    // An address on loopback where nothing listens.
    static juce::String unreachableAddress();

private:
    void run() override;
    void serve(juce::StreamingSocket& client);

    juce::StreamingSocket m_listener;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_requestArrived;
    std::vector<juce::String> m_requests;
    int m_status = 200;
    juce::String m_body;
};
