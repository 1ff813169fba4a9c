#pragma once

#include "online/CZRBListenerOwner.h"
#include "online/CZRBSearchDBListener.h"

#include <juce_core/juce_core.h>

// Fetches one XML document on its own thread: an HTTP GET of the address with the query
// parameter "q" set to the search text, whose parsed root goes to every listener in order.
// Listeners are added before Search is called.
class CZRBSearchDB : public juce::Thread,
                     public CZRBListenerOwner<CZRBSearchDBListener, juce::DummyCriticalSection>
{
public:
    CZRBSearchDB(int identifier, const juce::String& url);
    ~CZRBSearchDB() override;

    // Stops a fetch still running (waiting up to 1,000 ms), then starts one for text.
    void Search(juce::String text);

    void run() override;

    // For code that shares data with the search; the search itself never takes it.
    virtual juce::CriticalSection* ObtainCriticalSection();

    int GetIdentifier() const { return m_iIdentifier; }

private:
    juce::String m_strSearchText;
    juce::URL m_url;
    juce::CriticalSection m_csLock;
    int m_iIdentifier;

    JUCE_DECLARE_NON_COPYABLE(CZRBSearchDB)
};
