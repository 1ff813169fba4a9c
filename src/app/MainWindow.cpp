#include "app/MainWindow.h"

#include "app/Application.h"
#include "app/KeyboardNavigation.h"
#include "app/MainComponent.h"

MainWindow::MainWindow()
    : juce::DocumentWindow("MainWindow", juce::Colours::white,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                           true)
{
    // The update window's progress bar is drawn on white.
    juce::LookAndFeel::getDefaultLookAndFeel().setColour(juce::ProgressBar::backgroundColourId,
                                                         juce::Colours::white);

    // The title bar and its buttons come from the application's look, never the system's.
    setUsingNativeTitleBar(false);
    // Set before the content, so that the window is fitted around the content with the
    // 16-pixel bar; lowering it afterwards would hand the 10 pixels it frees to the content.
    setTitleBarHeight(TitleBarHeight);
    setContentOwned(new MainComponent(), true);
    centreWithSize(getWidth(), getHeight());
    setName(juce::JUCEApplication::getInstance() != nullptr
                ? juce::JUCEApplication::getInstance()->getApplicationName()
                : juce::String(Application::Name));
    setResizable(false, false);
    // Ctrl+Q is a quit request like the close button; nothing has the focus until Tab.
    keyboard = std::make_unique<KeyboardNavigation>(*this, [this] { closeButtonPressed(); });
    setVisible(true);
}

MainWindow::~MainWindow()
{
    keyboard = nullptr;
    clearContentComponent();
}

// The close button and the window manager's close message are quit requests like any
// other: the application decides whether to quit now or after a running update.
void MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
    else
        juce::JUCEApplicationBase::quit();
}
