#include <juce_gui_basics/juce_gui_basics.h>

// Placeholder application: an empty window with the updater's title.
class PlaceholderApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "VUXA ZP-33 SYSTEM UPDATER v1.0.5"; }
    const juce::String getApplicationVersion() override { return "1.0.5"; }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise(const juce::String&) override
    {
        m_window = std::make_unique<juce::DocumentWindow>(
            getApplicationName(), juce::Colours::black, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton);
        m_window->setUsingNativeTitleBar(false);
        m_window->setTitleBarHeight(16);
        m_window->centreWithSize(358, 295 + 16);
        m_window->setVisible(true);
    }

    void shutdown() override { m_window.reset(); }
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<juce::DocumentWindow> m_window;
};

START_JUCE_APPLICATION(PlaceholderApplication)
