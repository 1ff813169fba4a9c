#pragma once

#include "OutOfProcess.h"
#include "PrivateDisplay.h"
#include "helpers/PrivateRuntime.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <memory>

// The real updater against a simulator service with one DAC plugged in, both out of process
// on a display and a runtime folder of the test's own: the service's endpoint and the
// updater's instance lock live in that folder, never in the user's, and the updater's windows,
// the pointer and the keyboard focus are the test's alone.
class AppProcessFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulator service on the test's runtime folder: the program vuxa-dac-sim. A
    // fixture may serve it otherwise (in process, to watch the calls as they arrive).
    virtual void StartService();

    // Runs the simulator's command line against the test's service.
    std::optional<juce::String> Simulator(const juce::StringArray& arguments);
    // The simulated DAC's "update" line: "none", "in progress, transfer, ...", "committed".
    juce::String UpdateLine();

    // Starts the updater (its error stream kept in a file) and waits for its window.
    void StartUpdater();
    // What the updater wrote on its error stream so far.
    juce::String UpdaterErrors() const;

    // The updater's window with this title, if it shows one.
    std::optional<juce::String> WindowId(const juce::String& title) const;
    std::optional<juce::Rectangle<int>> WindowBounds(const juce::String& title) const;

    // The centre of the Update button on the screen.
    juce::Point<int> UpdateButtonCentre();
    // Presses Update with the mouse as a user would and waits until the DAC receives blocks.
    void StartUpdateByClick();
    // Waits (bounded) until the DAC is receiving the image's blocks.
    void ExpectTransferUnderWay();

    // Keys as xdotool names them ("Tab", "shift+Tab", "ctrl+q"), typed into the updater's
    // window with this title after giving it the keyboard focus.
    void PressKeys(const juce::String& title, const juce::StringArray& keys);
    // Ctrl+Q into that window, with Ctrl held down until ReleaseCtrl(): JUCE reads the
    // modifiers again from the keyboard's present state now and then, and a Ctrl let go before
    // the updater has read the Q would turn Ctrl+Q into Q.
    void PressCtrlQ(const juce::String& title);
    void ReleaseCtrl();
    // Clicks at a point of the screen.
    void Click(juce::Point<int> point);
    // Whether any window at all shows on the test's display.
    bool AnyWindowShown();

    // What the updater's window with this title shows now (invalid when it shows none).
    juce::Image Capture(const juce::String& title);
    // The main window, once the Update button has been drawn.
    juce::Image WaitForButtonFrame();
    // The main window, once the focus ring is there (or gone); invalid when that never came.
    juce::Image WaitForRing(bool shown);
    // The screen point of the middle of the one button of the box with this title.
    std::optional<juce::Point<int>> BoxButtonCentre(const juce::String& title);
    // Keeps a picture beside the build's other screenshots, for a person to look at.
    static void SaveShot(const juce::Image& image, const juce::String& name);

    // The Update button in the main window's picture: 1-pixel frame, 16-pixel title bar, the
    // panel at (5, 6) in the content and the button at (276, 53, 64, 24) in the panel.
    static constexpr int ButtonX = 1 + 5 + 276, ButtonY = 1 + 16 + 6 + 53;
    static constexpr int ButtonWidth = 64, ButtonHeight = 24;
    static constexpr int ButtonEdgeLength = 2 * ButtonWidth + 2 * ButtonHeight - 4;
    static constexpr juce::uint32 ButtonColour = 0xff1a1a1a;
    static constexpr juce::uint32 RingColour = 0xff5ac4f1;
    // How many pixels of the button's outermost edge have the colour.
    static int EdgePixels(const juce::Image& window, juce::uint32 colour);
    static int RingPixels(const juce::Image& window) { return EdgePixels(window, RingColour); }
    // Whether two pictures of the main window agree inside the button (its edge aside) and in
    // a 3-pixel band around it.
    static bool SameAroundAndInsideButton(const juce::Image& a, const juce::Image& b);

    // The updater the test starts: the build's, or a copy of the test's own.
    juce::File m_updaterFile = BinFolder().getChildFile("vuxa-zp33-updater");
    const juce::File m_simulatorFile = BinFolder().getChildFile("vuxa-dac-sim");
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<PrivateRuntime> m_runtime;
    std::unique_ptr<TempFolder> m_work;
    std::unique_ptr<ProgramProcess> m_service;
    std::unique_ptr<ProgramProcess> m_app;
};
