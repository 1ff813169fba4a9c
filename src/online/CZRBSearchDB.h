#pragma once

#include "online/CZRBListenerOwner.h"
#include "online/CZRBSearchDBListener.h"

#include <juce_core/juce_core.h>

#include <memory>

// Fetches one XML document on its own thread: an HTTP GET of the address with the query
// parameter "q" set to the search text, whose parsed root goes to every listener in order.
// Listeners are added before Search is called.
//
// A fetch can always be stopped: stopping cancels its connection, so a server that never
// answers cannot hold the thread. Stop it with StopSearch (or Search, or by destroying the
// object), never with juce::Thread::stopThread, whose time-out kills the thread.
class CZRBSearchDB : public juce::Thread,
                     public CZRBListenerOwner<CZRBSearchDBListener, juce::DummyCriticalSection>
{
public:
    // A fetch that takes longer than this fails (listeners get a null tree).
    static constexpr int kDefaultTimeoutMs = 10000;

    CZRBSearchDB(int identifier, const juce::String& url);
    ~CZRBSearchDB() override;

    // Stops a fetch still running, then starts one for text.
    void Search(juce::String text);

    // Cancels a fetch still running and waits for its thread; a stopped fetch calls no
    // listener. Does nothing when no fetch runs.
    void StopSearch();

    // Time-out for later fetches: connecting and a stall in the reply may each last this
    // long (whole seconds), and reading gives up once the fetch has taken longer.
    void SetTimeoutMs(int timeoutMs) { m_iTimeoutMs = timeoutMs; }

    // For a listener, only inside OnZRBSearchResultsReturned: takes ownership of the tree it
    // was handed. The first caller gets it, later callers get null; a tree that no listener
    // takes is deleted after the last listener returned.
    std::unique_ptr<juce::XmlElement> TakeResultTree();

    void run() override;

    // For code that shares data with the search; the search itself never takes it.
    virtual juce::CriticalSection* ObtainCriticalSection();

    int GetIdentifier() const { return m_iIdentifier; }

private:
    std::unique_ptr<juce::XmlElement> FetchTree(const juce::URL& address);
    bool ReadBody(juce::WebInputStream& stream, juce::String& body) const;

    juce::String m_strSearchText;
    juce::URL m_url;
    juce::CriticalSection m_csLock;
    int m_iIdentifier;

    int m_iTimeoutMs = kDefaultTimeoutMs;
    // The running fetch's stream, so another thread can cancel it; guarded by m_csStream.
    juce::WebInputStream* m_pStream = nullptr;
    juce::CriticalSection m_csStream;
    // The tree being delivered; touched only on the search thread.
    std::unique_ptr<juce::XmlElement> m_pResultTree;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CZRBSearchDB)
};
