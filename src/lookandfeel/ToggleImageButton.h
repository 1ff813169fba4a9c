#pragma once

#include "lookandfeel/ControlColourSet.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vellorin
{

// A button that shows one picture as a mask painted in the colour of its state (colour
// set 0 of the registry's default look, looked up when painting; without a registry the
// button paints in the context's colour). Without a picture the whole button is filled.
// It can blink (shows the blink timer's phase as its on/off state) or be momentary (shows
// its on colours only while pressed). The picture is centred on every resize and change.
class ToggleImageButton : public juce::Button
{
public:
    ToggleImageButton();
    ToggleImageButton(int imageId, bool clickingTogglesState);
    ~ToggleImageButton() override;

    void setBlink(bool blink);
    void setMomentary(bool momentary);
    void setImage(const juce::Image& image);
    void setImage(int imageId);

    bool isBlinking() const { return m_blink; }
    bool isMomentary() const { return m_momentary; }
    const juce::Image& getImage() const { return m_image; }
    juce::Point<int> getImagePosition() const { return {m_imageX, m_imageY}; }

    void paintButton(juce::Graphics& g, bool over, bool down) override;
    void resized() override;

private:
    void initialize();
    void centreImage();
    static const ControlColourSet* currentColourSet();

    bool m_blink = false;
    bool m_momentary = false;
    juce::Image m_image;
    juce::int32 m_imageX = 0;
    juce::int32 m_imageY = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToggleImageButton)
};

} // namespace Vellorin
