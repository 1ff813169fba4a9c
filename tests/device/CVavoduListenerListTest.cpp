#include "device/CVavoduListenerList.h"
#include "helpers/InFlightRemoval.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
struct Probe
{
    std::function<void()> m_body;
    int m_calls = 0;
};

void CallAll(CVavoduListenerList<Probe>& list)
{
    list.CallEachWithoutMessageThread(
        [](Probe& probe)
        {
            ++probe.m_calls;
            if (probe.m_body)
                probe.m_body();
        });
}
} // namespace

// The list's guarantee: Remove waits for a call of the listener that runs on another thread,
// and the listener is not called after Remove has returned.
TEST(CVavoduListenerList, RemoveWaitsForACallInFlightAndNoCallFollows)
{
    CVavoduListenerList<Probe> list;
    InFlightRemoval removal;
    Probe probe{[&] { removal.OnCall(); }};
    list.Add(&probe);

    removal.Run([&] { CallAll(list); }, [&] { list.Remove(&probe); });

    EXPECT_FALSE(removal.RemoveReturnedDuringCall()) << "Remove did not wait for the call";
    EXPECT_FALSE(removal.CallRanAtReturn());
    CallAll(list);
    EXPECT_EQ(removal.Calls(), 1);
    EXPECT_EQ(probe.m_calls, 1);
}

// A listener that removes itself, or another listener, from inside its call on the walking
// thread: Remove returns at once and the walk skips what was removed.
TEST(CVavoduListenerList, RemoveFromInsideACallOnTheSameThreadDoesNotWait)
{
    CVavoduListenerList<Probe> list;
    Probe first, second, third;
    first.m_body = [&]
    {
        list.Remove(&first);
        list.Remove(&second);
    };
    for (Probe* probe : {&first, &second, &third})
        list.Add(probe);

    CallAll(list);
    CallAll(list);

    EXPECT_EQ(first.m_calls, 1);
    EXPECT_EQ(second.m_calls, 0);
    EXPECT_EQ(third.m_calls, 2);
    EXPECT_EQ(list.Size(), 1u);
}
