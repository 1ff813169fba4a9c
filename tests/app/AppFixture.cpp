/*
 * Test fixture setup and shared helpers. SetUp installs a simulated kernel as the default backend,
 * then virtual sleepers into the DAC control singleton and the update engine, then the resource
 * singleton and the look and feel. TearDown undoes these and releases the poll sleeper before the
 * DAC control is destroyed. Poll and the plug helpers step the gated sleeper while pumping
 * messages, and the layout checks compare the bounds of children.
 */
#include "AppFixture.h"

#include "device/CZQDacControlSingleton.h"
#include "helpers/MessagePump.h"
#include "lookandfeel/LookAndFeels.h"
#include "support/CZRBResource.h"
#include "update/CSpiUpdate.h"

#include <cstdlib>
#include <vector>

void AppFixture::SetUp()
{
    kernel = std::make_shared<sim::SimKernel>();
    m_backend = std::make_unique<platform::ScopedDefaultBackend>(kernel);

    pollSleeper = std::make_shared<VirtualSleeper>();
    // Gated, so polling advances only when a test steps this sleeper; one step is one polling
    // period.
    pollSleeper->SetGated(true);
    CZQDacControlSingleton::SetSleeper(pollSleeper);

    updateSleeper = std::make_shared<VirtualSleeper>();
    CSpiUpdate::GetInstance()->SetSleeper(updateSleeper);

    CZRBSingleton<CZRBResource>::CreateInstance();
    Vellorin::LookAndFeels::getInstance()->initialize();
}

void AppFixture::TearDown()
{
    CZRBSingleton<CZRBResource>::DestroyInstance();
    // The gate is released before DestroyInstance, so a polling thread held at a pause is not left
    // waiting while the control is torn down.
    pollSleeper->Release();
    CZQDacControlSingleton::DestroyInstance();
    CZQDacControlSingleton::SetSleeper(nullptr);
    CSpiUpdate::GetInstance()->SetSleeper(nullptr);
    // Pumping a few messages lets calls posted during teardown run while the backend still exists.
    PumpMessages(5);
    m_backend.reset();
    kernel.reset();
}

void AppFixture::SettlePolling()
{
    // WaitUntilSleeping(0) checks without waiting; pumping between tries lets through the listener
    // calls the polling thread waits on.
    ASSERT_TRUE(PumpMessagesUntil([this] { return pollSleeper->WaitUntilSleeping(0); }));
}

void AppFixture::Poll()
{
    SettlePolling();
    // Counting pauses before the step separates the pause the thread already sat in from the next
    // one: the period is done once one more pause is recorded and the thread sleeps again.
    const auto before = pollSleeper->Pauses().size();
    pollSleeper->Step();
    ASSERT_TRUE(PumpMessagesUntil(
        [&]
        { return pollSleeper->Pauses().size() > before && pollSleeper->WaitUntilSleeping(0); }));
}

void AppFixture::Unplug(sim::DacId dac)
{
    ASSERT_TRUE(kernel->Unplug(dac));
    PumpMessages(5);
    Poll();
}

void AppFixture::Replug(sim::DacId dac)
{
    ASSERT_TRUE(kernel->Plug(dac));
    PumpMessages(5);
    Poll();
}

void AppFixture::ExpectVisibleChildrenApart(const juce::Component& parent)
{
    std::vector<const juce::Component*> visible;
    for (const auto* child : parent.getChildren())
        if (child->isVisible())
            visible.push_back(child);
    for (std::size_t i = 0; i < visible.size(); ++i)
    {
        const auto bounds = visible[i]->getBounds();
        // Each visible child must fit inside the parent; a failure names the child's index and
        // bounds.
        EXPECT_TRUE(parent.getLocalBounds().contains(bounds))
            << parent.getIndexOfChildComponent(visible[i]) << " " << bounds.toString();
        // j starts after i, so each pair is checked once; three visible children give three
        // checks.
        for (std::size_t j = i + 1; j < visible.size(); ++j)
            EXPECT_FALSE(bounds.intersects(visible[j]->getBounds()))
                << parent.getIndexOfChildComponent(visible[i]) << " covers "
                << parent.getIndexOfChildComponent(visible[j]);
    }
}

void AppFixture::ExpectOneRow(const std::vector<const juce::Component*>& row)
{
    const juce::Component* previous = nullptr;
    for (const auto* widget : row)
    {
        if (previous != nullptr)
        {
            SCOPED_TRACE(widget->getBounds().toString());
            // Centres within 2 pixels pass: centres at 20 and 22 pass, 20 and 23 fail.
            EXPECT_LE(
                std::abs(widget->getBounds().getCentreY() - previous->getBounds().getCentreY()), 2);
            // Only the left edges are compared, so widgets that overlap horizontally still pass
            // here.
            EXPECT_GT(widget->getX(), previous->getX());
        }
        previous = widget;
    }
}
