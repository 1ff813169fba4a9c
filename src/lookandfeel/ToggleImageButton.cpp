#include "lookandfeel/ToggleImageButton.h"

#include "lookandfeel/BlinkTimer.h"
#include "lookandfeel/DefaultLookAndFeel.h"
#include "lookandfeel/ImageResource.h"
#include "lookandfeel/LookAndFeels.h"

namespace Vellorin
{

ToggleImageButton::ToggleImageButton() : juce::Button(juce::String())
{
    initialize();
}

ToggleImageButton::ToggleImageButton(int imageId, bool clickingTogglesState)
    : juce::Button(juce::String())
{
    initialize();
    m_image = ImageResource::getInstance()->getImage(static_cast<ImageId>(imageId));
    setClickingTogglesState(clickingTogglesState);
}

ToggleImageButton::~ToggleImageButton()
{
    // A button may outlive the shutdown pass that deleted the timer: never make a new one.
    if (auto* timer = BlinkTimer::getInstanceWithoutCreating(); m_blink && timer != nullptr)
        timer->removeClient(this);
}

void ToggleImageButton::initialize()
{
    m_blink = false;
    m_momentary = false;
    LookAndFeels::getInstance(); // the registry whose colours paint the button
    m_imageX = 0;
    m_imageY = 0;
}

const ControlColourSet* ToggleImageButton::currentColourSet()
{
    // Looked up on every paint: the registry and its looks may be gone (shutdown pass)
    // while the button still lives, so the button keeps no pointer into them.
    const auto* registry = LookAndFeels::getInstanceWithoutCreating();
    const auto* look = registry != nullptr ? registry->getDefaultLookAndFeel() : nullptr;
    return look != nullptr ? look->getColourSet(0) : nullptr;
}

void ToggleImageButton::setBlink(bool blink)
{
    if (blink == m_blink)
        return;
    m_blink = blink;
    if (blink)
        BlinkTimer::getInstance()->addClient(this);
    else if (auto* timer = BlinkTimer::getInstanceWithoutCreating())
        timer->removeClient(this);
    repaint();
}

void ToggleImageButton::setMomentary(bool momentary)
{
    if (momentary == m_momentary)
        return;
    m_momentary = momentary;
    repaint();
}

void ToggleImageButton::setImage(const juce::Image& image)
{
    m_image = image;
    centreImage(); // a picture of another size must not wait for a new layout
    repaint();
}

void ToggleImageButton::setImage(int imageId)
{
    setImage(ImageResource::getInstance()->getImage(static_cast<ImageId>(imageId)));
}

void ToggleImageButton::paintButton(juce::Graphics& g, bool over, bool down)
{
    bool on = false;
    bool pressed = down;
    bool hover = over;
    if (m_blink)
    {
        const auto* timer = BlinkTimer::getInstanceWithoutCreating();
        on = timer != nullptr && timer->getBlinkState();
    }
    else if (m_momentary)
    {
        on = down;
        pressed = false;
        hover = over && !down;
    }
    else
    {
        on = getToggleState();
    }

    if (const auto* colourSet = currentColourSet())
        colourSet->apply(on, pressed, hover, isEnabled(), g, 1.0f);

    if (m_image.isValid())
        g.drawImageAt(m_image, m_imageX, m_imageY, true);
    else
        g.fillAll();
}

void ToggleImageButton::resized()
{
    centreImage();
}

void ToggleImageButton::centreImage()
{
    if (!m_image.isValid())
        return;
    m_imageX = (getWidth() - m_image.getWidth()) / 2;
    m_imageY = (getHeight() - m_image.getHeight()) / 2;
}

} // namespace Vellorin
