#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class KeyboardNavigation;

// The application's only window: fixed size, minimise and close buttons, a title bar drawn
// by the application's look. Closing it, or its quit key, quits the application. Its controls
// are reachable from the keyboard (KeyboardNavigation).
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow();
    ~MainWindow() override;

    void closeButtonPressed() override;

    static constexpr int TitleBarHeight = 16;

private:
    std::unique_ptr<KeyboardNavigation> keyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};
