#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Answers the modal message boxes that come up while it lives: from a timer on the message
// thread (which keeps running inside a modal loop) it reads the box at the top of the modal
// stack and dismisses it, as a user pressing its one button would. Windows without buttons
// (the update's progress window) are noted and left alone.
class ModalAnswerer final : private juce::Timer
{
public:
    struct Box
    {
        juce::String title;
        juce::String description; // "<title>. <message>"
        int buttons = 0;
        juce::String buttonText;
        juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
        // Whether a main window of the application was showing when the box came up.
        bool mainWindowShowing = false;
    };

    struct ProgressWindow
    {
        juce::String title;
        bool hasProgressBar = false;
        juce::Colour barBackground;
    };

    ModalAnswerer();
    ~ModalAnswerer() override;

    const std::vector<Box>& boxes() const { return m_boxes; }
    const std::vector<ProgressWindow>& progressWindows() const { return m_progress; }

    // "<title>. <message>" for comparisons.
    static juce::String Describe(const juce::String& title, const juce::String& message);

private:
    void timerCallback() override;

    std::vector<Box> m_boxes;
    std::vector<ProgressWindow> m_progress;
    juce::Component* m_lastProgress = nullptr;
};
