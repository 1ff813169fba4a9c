#include "platform/RunLoop.h"

#include "platform/NoDestructor.h"
#include "platform/RunLoopSource.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace platform
{
namespace
{
// The JUCE message thread's loop: posts with callAsync. Work posted after the message loop
// ended is dropped by JUCE.
class MessageThreadRunLoop final : public RunLoop
{
public:
    ~MessageThreadRunLoop() override { DetachAllSources(); }

    void Post(std::function<void()> work) override
    {
        juce::MessageManager::callAsync(std::move(work));
    }
};
} // namespace

RunLoop::~RunLoop()
{
    DetachAllSources();
}

RunLoop*& RunLoop::ThreadLoopSlot()
{
    thread_local RunLoop* slot = nullptr;
    return slot;
}

RunLoop* RunLoop::Current()
{
    if (RunLoop* manual = ThreadLoopSlot())
        return manual;
    if (juce::MessageManager::existsAndIsCurrentThread())
        return MessageThread();
    return nullptr;
}

RunLoop* RunLoop::MessageThread()
{
    static NoDestructor<MessageThreadRunLoop> loop;
    return &loop.Get();
}

bool RunLoop::AddSource(const std::shared_ptr<RunLoopSource>& source, RunLoopMode)
{
    if (source == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    // Invalidated sources are dropped here, so the list does not grow with every device.
    m_sources.erase(std::remove_if(m_sources.begin(), m_sources.end(),
                                   [](const auto& s) { return !s->IsValid(); }),
                    m_sources.end());
    if (std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end())
        return true;
    if (!source->Attach(this))
        return false;
    m_sources.push_back(source);
    return true;
}

void RunLoop::RemoveSource(const std::shared_ptr<RunLoopSource>& source, RunLoopMode)
{
    if (source == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_sourcesMutex);
        auto it = std::find(m_sources.begin(), m_sources.end(), source);
        if (it == m_sources.end())
            return;
        m_sources.erase(it);
    }
    // Outside the list's lock: detaching may wait for the source's work on another thread,
    // and that work may add sources to this loop.
    source->Detach(this);
}

bool RunLoop::ContainsSource(const std::shared_ptr<RunLoopSource>& source) const
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    return std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end();
}

void RunLoop::DetachAllSources()
{
    std::vector<std::shared_ptr<RunLoopSource>> sources;
    {
        std::lock_guard<std::mutex> lock(m_sourcesMutex);
        sources.swap(m_sources);
    }
    for (const auto& source : sources)
        source->Detach(this);
}
} // namespace platform
