#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The application's only window: fixed size, minimise and close buttons, a title bar drawn
// by the application's look. Closing it quits the application.
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow();
    ~MainWindow() override;

    void closeButtonPressed() override;

    static constexpr int TitleBarHeight = 16;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};
