/*
 * Gives sliders a flat look: a thin track, a rectangular thumb sized from the slider's width, a
 * round knob with end ticks and a pointer, +/- buttons and a restyled value box. Outlines use
 * colour set 2's off state, and the centre mark and pointer use set 0's on state. A missing set
 * leaves the previous colour in place.
 */
#include "lookandfeel/SliderLookAndFeel.h"

#include <algorithm>

namespace Vellorin
{

void SliderLookAndFeel::applyTo(juce::Slider* slider)
{
    // With stopAtEnd false, a circular drag past either end snaps the value to whichever end is
    // nearer the mouse.
    slider->setRotaryParameters(kRotaryStart, kRotaryEnd, false);
    slider->setLookAndFeel(this);
}

void SliderLookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width,
                                                   int height, float, float, float,
                                                   const juce::Slider::SliderStyle,
                                                   juce::Slider& slider)
{
    g.setColour(juce::Colour(0xff000000));
    // The 4-wide track runs through the slider's middle and extends 2 past each end.
    if (slider.isHorizontal())
        g.fillRect(float(x) - 2.0f, float(y) + float(height) / 2.0f - 2.0f, float(width) + 4.0f,
                   4.0f);
    else
        g.fillRect(float(x) + float(width) / 2.0f - 2.0f, float(y) - 2.0f, 4.0f,
                   float(height) + 4.0f);
}

int SliderLookAndFeel::getSliderThumbRadius(juce::Slider& slider)
{
    // The radius is a fifth of the width (even for horizontal sliders), but at least 6; for
    // example, width 50 gives 10 and width 20 gives 6.
    return std::max(6, slider.getWidth() / 5);
}

void SliderLookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width,
                                              int height, float sliderPos, float, float,
                                              const juce::Slider::SliderStyle style,
                                              juce::Slider& slider)
{
    const int r = getSliderThumbRadius(slider);
    // For r 10: lw 2, s 16, long side 22.4 and overhang 2.4, so the thumb is 16 by 22.4 and the
    // centre line extends 2.4 past it at each end.
    const float lw = std::max(1.0f, 0.2f * float(r));
    const float s = 2.0f * (float(r) - lw);
    const float longSide = 1.4f * s;
    const float overhang = 0.15f * s;

    juce::Rectangle<float> thumb;
    juce::Line<float> centreLine;
    // Only LinearVertical lays the long side across the track; every other style is laid out as
    // horizontal.
    if (style == juce::Slider::LinearVertical)
    {
        thumb = {float(x) + (float(width) - longSide) / 2.0f, sliderPos - s / 2.0f, longSide, s};
        centreLine = {thumb.getX() - overhang, sliderPos, thumb.getX() + longSide + overhang,
                      sliderPos};
    }
    else
    {
        thumb = {sliderPos - s / 2.0f, float(y) + (float(height) - longSide) / 2.0f, s, longSide};
        centreLine = {sliderPos, thumb.getY() - overhang, sliderPos,
                      thumb.getY() + longSide + overhang};
    }

    g.setColour(juce::Colour(0xff1a1a1a));
    g.fillRect(thumb);

    if (const auto* set = getColourSet(2))
        set->apply(false, &slider, g, 1.0f);
    g.drawRoundedRectangle(thumb, 0.25f * lw, lw);

    // Small thumbs have no room for the centre mark.
    if (r > 6)
    {
        if (const auto* set = getColourSet(0))
            set->apply(true, &slider, g, 1.0f);
        juce::Path line;
        line.startNewSubPath(centreLine.getStart());
        line.lineTo(centreLine.getEnd());
        g.strokePath(line, juce::PathStrokeType(lw, juce::PathStrokeType::mitered,
                                                juce::PathStrokeType::rounded));
    }
}

void SliderLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                         float proportion, float startAngle, float endAngle,
                                         juce::Slider& slider)
{
    // The sides are halved as integers before the margin is taken; for example, 40 by 30 gives
    // radius 11.5.
    const float radius = float(std::min(width / 2, height / 2)) - 3.5f;
    const float cx = float(x) + float(width) / 2.0f;
    const float cy = float(y) + float(height) / 2.0f;
    const juce::Rectangle<float> knob(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);

    g.setColour(juce::Colour(0xff1a1a1a));
    g.fillEllipse(knob);

    if (const auto* set = getColourSet(2))
        set->apply(false, &slider, g, 1.0f);
    g.drawEllipse(knob, 2.5f);

    const juce::PathStrokeType stroke(2.5f, juce::PathStrokeType::mitered,
                                      juce::PathStrokeType::rounded);
    juce::Path mark;
    mark.startNewSubPath(cx, cy - radius);
    mark.lineTo(cx, cy - radius - 3.0f);
    // The same short tick outside the rim is drawn at the start angle and at the end angle,
    // marking the travel limits.
    g.strokePath(mark, stroke, juce::AffineTransform::rotation(startAngle, cx, cy));
    g.strokePath(mark, stroke, juce::AffineTransform::rotation(endAngle, cx, cy));

    juce::Path pointer;
    pointer.startNewSubPath(cx, cy);
    pointer.lineTo(cx, cy - radius - 3.0f);
    if (const auto* set = getColourSet(0))
        set->apply(true, &slider, g, 1.0f);
    // The angle interpolates linearly; for example, proportion 0.5 points halfway between
    // startAngle and endAngle.
    g.strokePath(
        pointer, stroke,
        juce::AffineTransform::rotation(startAngle + proportion * (endAngle - startAngle), cx, cy));
}

juce::Button* SliderLookAndFeel::createSliderButton(juce::Slider&, bool isIncrement)
{
    return new juce::TextButton(isIncrement ? "+" : "-", juce::String());
}

juce::Label* SliderLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    juce::Label* label = LookAndFeel_V2::createSliderTextBox(slider);
    const bool bar = slider.getSliderStyle() == juce::Slider::LinearBar;
    // A LinearBar's label text is fully transparent, so it is not drawn; every style gets a
    // transparent outline.
    if (bar)
        label->setColour(juce::Label::textColourId, juce::Colour(0x00000000));
    label->setColour(juce::Label::outlineColourId, juce::Colour(0x00000000));
    label->setColour(juce::TextEditor::backgroundColourId,
                     slider.findColour(juce::Slider::backgroundColourId));
    label->setColour(juce::TextEditor::highlightedTextColourId,
                     slider.findColour(juce::Slider::textBoxTextColourId));

    // A LinearBar uses the whole slider height, and other styles use 90% of the text-box height,
    // never below 15; for example, a box of 20 gives 18 and a box of 14 gives 15.
    const float height =
        std::max(15.0f, bar ? float(slider.getHeight()) : 0.9f * float(slider.getTextBoxHeight()));
    label->setFont(juce::Font(height, juce::Font::plain).withHorizontalScale(0.9f));
    return label;
}

} // namespace Vellorin
