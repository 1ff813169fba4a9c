#include "platform/Sleeper.h"

#include <juce_core/juce_core.h>

namespace
{
class RealSleeper final : public Sleeper
{
public:
    void Sleep(int milliseconds) override
    {
        if (milliseconds <= 0)
            return;
        if (auto* thread = juce::Thread::getCurrentThread())
            thread->wait(milliseconds);
        else
            juce::Thread::sleep(milliseconds);
    }
};
} // namespace

std::shared_ptr<Sleeper> Sleeper::Real()
{
    static const auto real = std::make_shared<RealSleeper>();
    return real;
}
