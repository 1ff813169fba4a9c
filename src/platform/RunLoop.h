#pragma once

#include "platform/DriverTypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform
{
class RunLoopSource;

// Where notices are delivered: a thread that runs posted work in order. Sources attached to
// a loop post their work to it; notices never run on the thread that produced them.
class RunLoop
{
public:
    virtual ~RunLoop();

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The calling thread's loop: a ManualRunLoop constructed on this thread (the latest
    // living one), else on the JUCE message thread the loop that posts to JUCE's message
    // queue; null on any other thread.
    static RunLoop* Current();
    // The JUCE message thread's loop (posts with juce::MessageManager::callAsync).
    static RunLoop* MessageThread();

    // Queues work to run on the loop's thread, in posting order. Any thread.
    virtual void Post(std::function<void()> work) = 0;

    // Attaches a source (in the given mode; both modes are alike here). A source is attached
    // to at most one loop; false when it is attached elsewhere or invalid. Attaching a
    // source that is attached here already is a no-op that returns true.
    bool AddSource(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode);
    // Detaches a source; its queued and posted work does not run here any more.
    void RemoveSource(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode);
    bool ContainsSource(const std::shared_ptr<RunLoopSource>& source) const;

protected:
    RunLoop() = default;
    // Detaches every source. A derived loop calls this first in its destructor, so no source
    // posts into a loop that is half destroyed.
    void DetachAllSources();
    // The calling thread's slot for its manual loop.
    static RunLoop*& ThreadLoopSlot();

private:
    mutable std::mutex m_sourcesMutex;
    std::vector<std::shared_ptr<RunLoopSource>> m_sources;
};
} // namespace platform
