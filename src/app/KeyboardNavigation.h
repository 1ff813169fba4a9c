#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The main window without a mouse. Tab and Shift+Tab move the keyboard focus through the
// window's visible controls, from the first (or the last) one when none has it yet; space
// presses the focused button, as Return does; the quit key asks to quit. A mouse click in the
// window hands the focus back to the window itself, so that no control keeps a focus (and a
// focus ring) that the keyboard did not give it, and a stray Return presses nothing.
class KeyboardNavigation final : public juce::KeyListener, public juce::MouseListener
{
public:
    KeyboardNavigation(juce::Component& window, std::function<void()> onQuitKey);
    ~KeyboardNavigation() override;

    KeyboardNavigation(const KeyboardNavigation&) = delete;
    KeyboardNavigation& operator=(const KeyboardNavigation&) = delete;

    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    void mouseDown(const juce::MouseEvent& event) override;

    // Ctrl+Q: the desktop's quit key.
    static juce::KeyPress QuitKey();

private:
    // The component inside the window that has the keyboard focus; null when the window
    // itself or nothing has it.
    juce::Component* FocusedControl() const;

    juce::Component& m_window;
    std::function<void()> m_onQuitKey;
};
