#pragma once

#include "OutOfProcess.h"
#include "PrivateDisplay.h"
#include "helpers/PrivateRuntime.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <memory>

// The real updater against a simulator service with one DAC plugged in, both
// out of process on a display and a runtime folder of the test's own: the
// service's endpoint and the updater's instance lock live in that folder, never
// in the user's, and the updater's windows, the pointer and the keyboard focus
// are the test's alone.
class AppProcessFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the simulator's command line against the test's service.
    std::optional<juce::String> Simulator(const juce::StringArray& arguments);
    // The simulated DAC's "update" line: "none", "in progress, transfer, ...",
    // "committed".
    juce::String UpdateLine();

    // Starts the updater (its error stream kept in a file) and waits for its
    // window.
    void StartUpdater();
    // What the updater wrote on its error stream so far.
    juce::String UpdaterErrors() const;

    // The updater's window with this title, if it shows one.
    std::optional<juce::String> WindowId(const juce::String& title) const;
    std::optional<juce::Rectangle<int>> WindowBounds(const juce::String& title) const;

    // The centre of the Update button on the screen.
    juce::Point<int> UpdateButtonCentre();
    // Presses Update with the mouse as a user would and waits until the DAC
    // receives blocks.
    void StartUpdateByClick();
    // Waits (bounded) until the DAC is receiving the image's blocks.
    void ExpectTransferUnderWay();

    const juce::File m_updaterFile = BinFolder().getChildFile("vuxa-zp33-updater");
    const juce::File m_simulatorFile = BinFolder().getChildFile("vuxa-dac-sim");
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<PrivateRuntime> m_runtime;
    std::unique_ptr<TempFolder> m_work;
    std::unique_ptr<ProgramProcess> m_service;
    std::unique_ptr<ProgramProcess> m_app;
};
