#include "app/KeyboardNavigation.h"

KeyboardNavigation::KeyboardNavigation(juce::Component& window, std::function<void()> onQuitKey)
    : m_window(window), m_onQuitKey(std::move(onQuitKey))
{
    m_window.addKeyListener(this);
    m_window.addMouseListener(this, true);
}

KeyboardNavigation::~KeyboardNavigation()
{
    m_window.removeMouseListener(this);
    m_window.removeKeyListener(this);
}

juce::KeyPress KeyboardNavigation::QuitKey()
{
    return juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0);
}

bool KeyboardNavigation::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    if (key == QuitKey())
    {
        if (m_onQuitKey)
            m_onQuitKey();
        return true;
    }

    auto* const focused = FocusedControl();
    if (key.isKeyCode(juce::KeyPress::tabKey))
    {
        // From a focused control the framework moves on by itself; from the window (or from
        // nothing) it does not, so the first control takes the focus here, or the last one for
        // Shift+Tab.
        if (focused != nullptr)
            return false;
        const auto traverser = m_window.createKeyboardFocusTraverser();
        const auto controls = traverser != nullptr ? traverser->getAllComponents(&m_window)
                                                   : std::vector<juce::Component*>{};
        if (controls.empty())
            return false;
        auto* const target = key.getModifiers().isShiftDown() ? controls.back() : controls.front();
        target->grabKeyboardFocus();
        return true;
    }

    if (key == juce::KeyPress(juce::KeyPress::spaceKey))
    {
        auto* const button = dynamic_cast<juce::Button*>(focused);
        if (button == nullptr || !button->isEnabled())
            return false;
        // The same path as Return and a click: the click arrives as a message of its own.
        button->triggerClick();
        return true;
    }
    return false;
}

void KeyboardNavigation::mouseDown(const juce::MouseEvent&)
{
    if (FocusedControl() != nullptr)
        m_window.grabKeyboardFocus();
}

juce::Component* KeyboardNavigation::FocusedControl() const
{
    auto* const focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && m_window.isParentOf(focused) ? focused : nullptr;
}
