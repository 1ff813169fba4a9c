/*
 * Checks how ControlColourSet picks one of its six stored colours from a control's on, pressed,
 * over and enabled flags, and how the final float argument sets the result's alpha. The table test
 * calls choose directly. The paint tests go through apply, which sets the chosen colour on a
 * Graphics, once with the enabled flag passed in and once with it read from a component.
 */
#include "lookandfeel/ControlColourSet.h"
#include "LookTestSupport.h"

#include <gtest/gtest.h>

using Vellorin::ControlColourSet;

namespace
{

ControlColourSet blueSet()
{
    // The six colours in constructor order are off normal, off over, off pressed, then on normal,
    // on over and on pressed, as the case table below reads them back.
    return {0xff808080, 0xffffffff, 0xff333333, 0xff5ac4f1, 0xffbce4f9, 0xff00a1e9};
}

struct ChoiceCase
{
    bool on, pressed, over, enabled;
    juce::uint32 expected;
};

TEST(ControlColourSetTest, ChoosesByStateWithPressedBeforeOverAndDisabledAtNormal)
{
    // Traced against blueSet: pressed wins over over, so off+pressed+over gives the third colour.
    // A disabled control ignores pressed and over, and shows its on or off normal colour at alpha
    // 0xa8.
    const ChoiceCase cases[] = {
        {false, false, false, true, 0xff808080}, {false, false, true, true, 0xffffffff},
        {false, true, false, true, 0xff333333},  {false, true, true, true, 0xff333333},
        {true, false, false, true, 0xff5ac4f1},  {true, false, true, true, 0xffbce4f9},
        {true, true, true, true, 0xff00a1e9},    {false, true, true, false, 0xa8808080},
        {true, true, true, false, 0xa85ac4f1},   {true, false, false, false, 0xa85ac4f1},
    };
    const auto set = blueSet();
    for (const auto& c : cases)
    {
        const auto colour = set.choose(c.on, c.pressed, c.over, c.enabled, 1.0f);
        // Compared with a tolerance of 1, and the failing flags are printed with the colour
        // actually chosen.
        EXPECT_TRUE(looktest::near(colour, juce::Colour(c.expected), 1))
            << "on " << c.on << " pressed " << c.pressed << " over " << c.over << " enabled "
            << c.enabled << ": got " << colour.toDisplayString(true);
    }
}

TEST(ControlColourSetTest, StoredAlphaIsReplacedNotMultiplied)
{
    const ControlColourSet set(0x80ff0000, 0x80ff0000, 0x80ff0000, 0x4000ff00, 0x4000ff00,
                               0x4000ff00);
    // The stored alphas never reach the result. 0x80 times 1.0 would give 128, yet 255 is
    // expected, and 0x40 at 0.5 would give 32, yet 128 is expected.
    EXPECT_EQ(set.choose(false, false, false, true, 1.0f).getAlpha(), 255);
    EXPECT_EQ(set.choose(true, false, false, true, 0.5f).getAlpha(), 128);

    // Painted: the half-transparent red comes out opaque.
    auto image = looktest::blankImage(4, 4);
    {
        juce::Graphics g(image);
        set.apply(false, false, false, true, g, 1.0f);
        g.fillAll();
    }
    EXPECT_EQ(image.getPixelAt(1, 1).getARGB(), 0xffff0000u);
}

TEST(ControlColourSetTest, ComponentFormReadsEnabledState)
{
    const auto set = blueSet();
    juce::Component component;
    component.setEnabled(false);

    auto image = looktest::blankImage(4, 4);
    {
        juce::Graphics g(image);
        set.apply(true, &component, g, 1.0f);
        g.fillAll();
    }
    EXPECT_TRUE(looktest::near(image.getPixelAt(0, 0), juce::Colour(0xa85ac4f1)))
        << image.getPixelAt(0, 0).toDisplayString(true);

    // The opaque fill below replaces whatever the first paint left, so the pixel can be compared
    // exactly.
    component.setEnabled(true);
    {
        juce::Graphics g(image);
        set.apply(false, &component, g, 1.0f);
        g.fillAll();
    }
    EXPECT_EQ(image.getPixelAt(0, 0).getARGB(), 0xff808080u);
}

} // namespace
