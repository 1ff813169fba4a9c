#include "online/CZRBSearchDB.h"

#include "support/XmlText.h"

namespace
{
constexpr int stopTimeoutMs = 1000;
}

CZRBSearchDB::CZRBSearchDB(int identifier, const juce::String& url)
    : juce::Thread("CZRBSearchDB"), m_url(url), m_iIdentifier(identifier)
{
}

CZRBSearchDB::~CZRBSearchDB()
{
    if (isThreadRunning())
        stopThread(stopTimeoutMs);
}

void CZRBSearchDB::Search(juce::String text)
{
    if (isThreadRunning())
        stopThread(stopTimeoutMs);
    m_strSearchText = std::move(text);
    startThread();
}

void CZRBSearchDB::run()
{
    const auto address = m_url.withParameter("q", m_strSearchText);
    std::unique_ptr<juce::XmlElement> fetched = ParseXmlText(address.readEntireTextStream(false));

    if (GetNumListeners() == 0)
        return; // nobody could take the tree: it goes with fetched

    // From here the tree belongs to the listener that keeps it.
    auto* const root = fetched.release();
    for (int i = 0; i < GetNumListeners(); ++i)
        if (auto* listener = GetListener(i))
            listener->OnZRBSearchResultsReturned(this, root);
}

juce::CriticalSection* CZRBSearchDB::ObtainCriticalSection()
{
    return &m_csLock;
}
