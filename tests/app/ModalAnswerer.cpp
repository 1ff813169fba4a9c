/*
 * Records and closes the modal alerts that appear during a test. Every 5 ms the timer looks at the
 * topmost modal component. An alert with buttons is recorded as a Box and closed with result 0.
 * One without buttons is recorded once as a progress window and left open.
 */
#include "ModalAnswerer.h"

#include "app/Application.h"

namespace
{
bool mainWindowShowing()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent(i);
        if (window != nullptr && window->getName() == Application::Name && window->isShowing())
            return true;
    }
    return false;
}

// Searches depth first: a matching direct child is returned before that child's own descendants
// are searched, and it returns null when nothing matches.
template <typename Child> Child* findChild(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Child*>(child))
            return found;
        if (auto* nested = findChild<Child>(*child))
            return nested;
    }
    return nullptr;
}
} // namespace

ModalAnswerer::ModalAnswerer()
{
    startTimer(5);
}

ModalAnswerer::~ModalAnswerer()
{
    stopTimer();
}

juce::String ModalAnswerer::Describe(const juce::String& title, const juce::String& message)
{
    return title + ". " + message;
}

void ModalAnswerer::timerCallback()
{
    auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    auto* alert = dynamic_cast<juce::AlertWindow*>(modal);
    if (alert == nullptr)
        return;

    if (alert->getNumButtons() == 0)
    {
        // The timer keeps firing while the same progress window stays up, so comparing against the
        // last one seen records each window only once.
        if (alert != m_lastProgress)
        {
            m_lastProgress = alert;
            ProgressWindow window;
            window.title = alert->getName();
            if (auto* bar = findChild<juce::ProgressBar>(*alert))
            {
                window.hasProgressBar = true;
                window.barBackground = bar->findColour(juce::ProgressBar::backgroundColourId);
            }
            m_progress.push_back(window);
        }
        return;
    }

    Box box;
    box.title = alert->getName();
    box.description = alert->getDescription();
    box.buttons = alert->getNumButtons();
    // Only the first text button found is read.
    if (auto* button = findChild<juce::TextButton>(*alert))
        box.buttonText = button->getButtonText();
    box.icon = alert->getAlertType();
    box.mainWindowShowing = mainWindowShowing();
    m_boxes.push_back(box);
    alert->exitModalState(0);
}
