#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MainWindow;

// The process's GUI application object: names the program, allows one running copy, starts
// the process-wide services and the main window in a fixed order and stops them again.
class Application : public juce::JUCEApplication
{
public:
    static constexpr const char* Name = "VUXA ZP-33 SYSTEM UPDATER v1.0.5";

    Application();
    ~Application() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;

private:
    std::unique_ptr<MainWindow> mainWindow;
};
