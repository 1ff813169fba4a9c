/*
 * Implements the fixture's stepping of the poller. The sleeper starts gated, so a poll period runs
 * only when RunOnePoll releases one. Every wait pumps JUCE messages, because listener calls hold
 * the message thread.
 */
#include "ControllerFixture.h"

#include <algorithm>
#include <chrono>
#include <future>

ControllerFixture::ControllerFixture()
{
    m_sleeper->SetGated(true);
}

ControllerFixture::~ControllerFixture()
{
    StopControl();
}

void ControllerFixture::StartControl()
{
    m_control = std::make_unique<CZQDacControl>(false, m_sleeper);
    ASSERT_TRUE(PumpMessagesUntil([this] { return m_sleeper->WaitUntilSleeping(0); }));
}

void ControllerFixture::StopControl()
{
    // Release first so a poller parked in the gated sleeper can return while the control's
    // destructor stops it. Gating again readies the sleeper for a later StartControl.
    m_sleeper->Release();
    m_control.reset();
    m_sleeper->SetGated(true);
}

void ControllerFixture::RunOnePoll()
{
    // RunOnePeriod blocks until the period ends, so it runs on another thread while this one pumps
    // the messages the listener round needs.
    auto period = std::async(std::launch::async, [this] { return m_sleeper->RunOnePeriod(); });
    ASSERT_TRUE(PumpMessagesUntil(
        [&] { return period.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_TRUE(period.get());
}

void ControllerFixture::DeliverNotices()
{
    m_loop.RunPending();
}

std::vector<sim::CallRecord> ControllerFixture::CallsOf(std::uint32_t selector) const
{
    auto calls = m_kernel->GetCallLog();
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [selector](const sim::CallRecord& c)
                               { return c.selector != selector; }),
                calls.end());
    return calls;
}
