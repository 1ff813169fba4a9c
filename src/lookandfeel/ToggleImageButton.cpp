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
    if (m_blink)
        BlinkTimer::getInstance()->removeClient(this);
}

void ToggleImageButton::initialize()
{
    m_blink = false;
    m_momentary = false;
    const auto* look = LookAndFeels::getInstance()->getDefaultLookAndFeel();
    m_colourSet = look != nullptr ? look->getColourSet(0) : nullptr;
    m_imageX = 0;
    m_imageY = 0;
}

void ToggleImageButton::setBlink(bool blink)
{
    if (blink == m_blink)
        return;
    m_blink = blink;
    if (blink)
        BlinkTimer::getInstance()->addClient(this);
    else
        BlinkTimer::getInstance()->removeClient(this);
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
        on = BlinkTimer::getInstance()->getBlinkState();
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

    if (m_colourSet != nullptr)
        m_colourSet->apply(on, pressed, hover, isEnabled(), g, 1.0f);

    if (m_image.isValid())
        g.drawImageAt(m_image, m_imageX, m_imageY, true);
    else
        g.fillAll();
}

void ToggleImageButton::resized()
{
    if (!m_image.isValid())
        return;
    m_imageX = (getWidth() - m_image.getWidth()) / 2;
    m_imageY = (getHeight() - m_image.getHeight()) / 2;
}

} // namespace Vellorin
