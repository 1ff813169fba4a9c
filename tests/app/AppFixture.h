#pragma once

#include "helpers/VirtualSleeper.h"
#include "platform/ScopedDefaultBackend.h"
#include "sim/SimKernel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The application's surroundings for tests of its components: a simulated kernel served in
// this process, the resource loader and the application's look, a gated virtual sleeper
// that paces the DAC control's polling (one Poll() is one period) and a virtual sleeper for
// the update engine, so a whole update runs in virtual time.
class AppFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs one whole polling period while the message loop runs (the period's listener
    // calls wait for the message thread).
    void Poll();
    // Lets the polling thread reach its first pause, with every call it makes on the way.
    void SettlePolling();
    // Unplugs or plugs a DAC and lets the notice and the next poll through.
    void Unplug(sim::DacId dac);
    void Replug(sim::DacId dac);

    // Children of a component by creation order, as the given type.
    template <typename T> static T& Child(juce::Component& parent, int index)
    {
        auto* child = dynamic_cast<T*>(parent.getChildComponent(index));
        if (child == nullptr)
            throw std::runtime_error("unexpected child component");
        return *child;
    }

    // What a user sees of a panel's layout: every visible child lies inside the panel and
    // none covers another.
    static void ExpectVisibleChildrenApart(const juce::Component& parent);
    // Widgets read as one row, left to right: their middles at one height (within 2 pixels)
    // and each starting right of the one before.
    static void ExpectOneRow(const std::vector<const juce::Component*>& row);

    std::shared_ptr<sim::SimKernel> kernel;
    std::shared_ptr<VirtualSleeper> pollSleeper;
    std::shared_ptr<VirtualSleeper> updateSleeper;

private:
    std::unique_ptr<platform::ScopedDefaultBackend> m_backend;
};
