/*
 * Checks the LookAndFeels registry. getInstance returns one shared registry holding three looks.
 * initialize makes its default look JUCE's default, and deleting the registry hands JUCE back a
 * LookAndFeel_V4, after which getInstance yields a registry with looks again. The slider test
 * checks what the slider look's applyTo sets on a slider.
 */
#include "lookandfeel/LookAndFeels.h"

#include <gtest/gtest.h>

using Vellorin::LookAndFeels;

namespace
{

TEST(LookAndFeelsTest, InstallsTheDefaultLookAndGivesJuceItsOwnBackWhenDeleted)
{
    auto* registry = LookAndFeels::getInstance();
    EXPECT_EQ(LookAndFeels::getInstance(), registry);
    ASSERT_NE(registry->getDefaultLookAndFeel(), nullptr);
    ASSERT_NE(registry->getSliderLookAndFeel(), nullptr);
    ASSERT_NE(registry->getRadioButtonLookAndFeel(), nullptr);
    EXPECT_NE(registry->getDefaultLookAndFeel()->getColourSet(0),
              registry->getSliderLookAndFeel()->getColourSet(0))
        << "each look has its own colour sets";

    registry->initialize();
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), registry->getDefaultLookAndFeel());
    juce::Label label;
    // White label text shows the colour table of the installed look is in effect.
    EXPECT_EQ(label.findColour(juce::Label::textColourId), juce::Colours::white);

    delete registry;
    auto& restored = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_NE(dynamic_cast<juce::LookAndFeel_V4*>(&restored), nullptr);
    EXPECT_EQ(dynamic_cast<Vellorin::DefaultLookAndFeel*>(&restored), nullptr);

    // After the delete, getInstance is expected to hand out a working registry again.
    auto* fresh = LookAndFeels::getInstance();
    EXPECT_NE(fresh->getDefaultLookAndFeel(), nullptr);
}

TEST(LookAndFeelsTest, SliderLookSetsTheRotarySweep)
{
    auto* look = LookAndFeels::getInstance()->getSliderLookAndFeel();
    juce::Slider slider;
    look->applyTo(&slider);
    const auto params = slider.getRotaryParameters();
    EXPECT_NEAR(params.startAngleRadians, 1.16 * juce::MathConstants<double>::pi, 1e-5);
    EXPECT_NEAR(params.endAngleRadians, 2.84 * juce::MathConstants<double>::pi, 1e-5);
    EXPECT_FALSE(params.stopAtEnd);
    EXPECT_EQ(&slider.getLookAndFeel(), look);
    // Removes the look from the slider before the slider goes out of scope.
    slider.setLookAndFeel(nullptr);

    juce::Slider wide;
    wide.setSize(50, 20);
    // Both sizes are 20 high. Only the width changes, and the radius goes from 10 at 50 wide to 6
    // at 20 wide.
    EXPECT_EQ(look->getSliderThumbRadius(wide), 10);
    wide.setSize(20, 20);
    EXPECT_EQ(look->getSliderThumbRadius(wide), 6);
}

} // namespace
