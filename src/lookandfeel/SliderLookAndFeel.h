#pragma once

#include "lookandfeel/DefaultLookAndFeel.h"

namespace Vellorin
{

// Flat linear and rotary sliders, "+"/"-" step buttons and a transparent text box.
class SliderLookAndFeel : public DefaultLookAndFeel
{
public:
    SliderLookAndFeel() = default;

    // Gives slider a 302.4 degree rotary sweep with the gap at the bottom, and this look.
    void applyTo(juce::Slider* slider);

    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height,
                                    float sliderPos, float minSliderPos, float maxSliderPos,
                                    const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height,
                               float sliderPos, float minSliderPos, float maxSliderPos,
                               const juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float proportion,
                          float startAngle, float endAngle, juce::Slider&) override;
    juce::Button* createSliderButton(juce::Slider&, bool isIncrement) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;

    static constexpr float kRotaryStart = 3.6442475f; // 1.16 pi
    static constexpr float kRotaryEnd = 8.922123f;    // 2.84 pi
};

} // namespace Vellorin
