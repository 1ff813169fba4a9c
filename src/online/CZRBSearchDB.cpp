#include "online/CZRBSearchDB.h"

#include "support/XmlText.h"

#include <chrono>

namespace
{
constexpr int stopTimeoutMs = 1000;
constexpr int readChunkBytes = 1024;

// Makes the running fetch's stream reachable for cancelling while it is in use.
class ScopedStreamRegistration
{
public:
    ScopedStreamRegistration(juce::WebInputStream*& slot, juce::CriticalSection& lock,
                             juce::WebInputStream& stream)
        : m_slot(slot), m_lock(lock)
    {
        const juce::ScopedLock scoped(m_lock);
        m_slot = &stream;
    }
    ~ScopedStreamRegistration()
    {
        const juce::ScopedLock scoped(m_lock);
        m_slot = nullptr;
    }

private:
    juce::WebInputStream*& m_slot;
    juce::CriticalSection& m_lock;

    JUCE_DECLARE_NON_COPYABLE(ScopedStreamRegistration)
};
} // namespace

CZRBSearchDB::CZRBSearchDB(int identifier, const juce::String& url)
    : juce::Thread("CZRBSearchDB"), m_url(url), m_iIdentifier(identifier)
{
}

CZRBSearchDB::~CZRBSearchDB()
{
    StopSearch();
}

void CZRBSearchDB::Search(juce::String text)
{
    StopSearch();
    m_strSearchText = std::move(text);
    startThread();
}

void CZRBSearchDB::StopSearch()
{
    if (!isThreadRunning())
        return;
    signalThreadShouldExit(); // before the lock: a fetch registering later sees it
    {
        const juce::ScopedLock lock(m_csStream);
        if (m_pStream != nullptr)
            m_pStream->cancel();
    }
    // The cancelled transfer ends at the library's next poll, normally well inside the
    // wait. Killing the thread would abort the process, so a slow end is waited out; the
    // fetch time-out bounds it.
    if (!waitForThreadToExit(stopTimeoutMs))
        waitForThreadToExit(-1);
}

std::unique_ptr<juce::XmlElement> CZRBSearchDB::TakeResultTree()
{
    return std::move(m_pResultTree);
}

void CZRBSearchDB::run()
{
    m_pResultTree = FetchTree(m_url.withParameter("q", m_strSearchText));
    if (threadShouldExit())
    {
        m_pResultTree.reset(); // stopped: nobody waits for this result
        return;
    }

    auto* const root = m_pResultTree.get();
    for (int i = 0; i < GetNumListeners(); ++i)
        if (auto* listener = GetListener(i))
            listener->OnZRBSearchResultsReturned(this, root);
    m_pResultTree.reset(); // untaken: nobody else owns it
}

std::unique_ptr<juce::XmlElement> CZRBSearchDB::FetchTree(const juce::URL& address)
{
    if (address.isLocalFile())
        return ParseXmlText(address.readEntireTextStream(false));

    juce::WebInputStream stream(address, false);
    stream.withConnectionTimeout(m_iTimeoutMs);
    const ScopedStreamRegistration registration(m_pStream, m_csStream, stream);
    if (threadShouldExit())
        return {};

    juce::String body;
    if (!ReadBody(stream, body))
        return {};
    return ParseXmlText(body);
}

bool CZRBSearchDB::ReadBody(juce::WebInputStream& stream, juce::String& body) const
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_iTimeoutMs);

    if (!stream.connect(nullptr) || stream.isError())
        return false;

    juce::MemoryOutputStream received;
    char chunk[readChunkBytes];
    while (!stream.isExhausted())
    {
        if (threadShouldExit() || Clock::now() >= deadline)
            return false;
        const int n = stream.read(chunk, static_cast<int>(sizeof(chunk)));
        if (n <= 0)
            break;
        received.write(chunk, static_cast<size_t>(n));
    }
    if (stream.isError())
        return false;
    // Update information is UTF-8 text; other bytes are no answer (and not a string).
    if (!juce::CharPointer_UTF8::isValidString(static_cast<const char*>(received.getData()),
                                               static_cast<int>(received.getDataSize())))
        return false;
    body = received.toString();
    return true;
}

juce::CriticalSection* CZRBSearchDB::ObtainCriticalSection()
{
    return &m_csLock;
}
