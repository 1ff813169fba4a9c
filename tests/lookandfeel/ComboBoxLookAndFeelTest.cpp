/*
 * Tests ComboBoxLookAndFeel. Looks are shared per exact font height, counted by getNumInstances
 * and rebuilt once deleted. The fixture keeps every look it obtains and deletes them after
 * detaching them from its boxes. draw paints a box with a fixed background and a square-ish button
 * at the right edge, so tests compare pixels. The drawing tests cover: the arrow picture painted
 * as a mask in the state colour, the default triangle when the picture does not fit, and only the
 * background when there is no picture. Fonts and the ideal popup item size follow the look's
 * height.
 */
#include "lookandfeel/ComboBoxLookAndFeel.h"
#include "LookTestSupport.h"

#include <gtest/gtest.h>

using Vellorin::ComboBoxLookAndFeel;
using Vellorin::DefaultLookAndFeel;

namespace
{

// An opaque colour that differs from the mask's colours, so any painted pixel is told apart.
constexpr juce::uint32 kBoxBackground = 0xff102030;

// Looks made by a test are deleted by it, so that every test sees its own arrow picture.
class ComboLooks : public ::testing::Test
{
protected:
    // Boxes are detached first; deleting a look still set on a box would leave the box pointing at
    // freed memory.
    ~ComboLooks() override
    {
        for (auto* box : {&m_a, &m_b, &m_c})
            box->setLookAndFeel(nullptr);
        for (auto* look : m_made)
            delete look;
    }

    // getInstance may return a look already made, so it is added only once and deleted only once.
    ComboBoxLookAndFeel* make(float height)
    {
        auto* look = ComboBoxLookAndFeel::getInstance(height);
        m_made.addIfNotAlreadyThere(look);
        return look;
    }

    juce::Image draw(juce::LookAndFeel& look, int width, int height, bool pressed = false)
    {
        m_a.setColour(juce::ComboBox::backgroundColourId, juce::Colour(kBoxBackground));
        auto image = looktest::blankImage(width, height);
        juce::Graphics g(image);
        // The button is height minus 4 wide and flush right: for 100 by 24 it spans x 80 to 99.
        const int buttonW = height - 4;
        look.drawComboBox(g, width, height, pressed, width - buttonW, 0, buttonW, height, m_a);
        return image;
    }

    looktest::ScopedResources m_resources;
    juce::ComboBox m_a, m_b, m_c;
    juce::Array<ComboBoxLookAndFeel*> m_made;
};

TEST_F(ComboLooks, BoxesOfOneHeightShareALookAndEachHeightGetsItsOwn)
{
    // Counts are taken relative to this value, since looks may exist from outside this test.
    const size_t before = ComboBoxLookAndFeel::getNumInstances();
    m_a.setSize(100, 12);
    m_b.setSize(80, 12);
    m_c.setSize(100, 16);
    ComboBoxLookAndFeel::applyTo(&m_a);
    ComboBoxLookAndFeel::applyTo(&m_b);
    ComboBoxLookAndFeel::applyTo(&m_c);
    // Gathered so the fixture deletes the looks that applyTo created.
    for (auto* box : {&m_a, &m_b, &m_c})
        m_made.addIfNotAlreadyThere(dynamic_cast<ComboBoxLookAndFeel*>(&box->getLookAndFeel()));

    EXPECT_EQ(&m_a.getLookAndFeel(), &m_b.getLookAndFeel());
    EXPECT_NE(&m_a.getLookAndFeel(), &m_c.getLookAndFeel());
    // Boxes 12 high share one look and the 16-high box gets another, so exactly two are new.
    EXPECT_EQ(ComboBoxLookAndFeel::getNumInstances(), before + 2);
    EXPECT_EQ(ComboBoxLookAndFeel::getInstance(&m_b), &m_b.getLookAndFeel());

    // Exact keys: a height that differs in the last bits is another look.
    const float h = dynamic_cast<ComboBoxLookAndFeel&>(m_a.getLookAndFeel()).getFontHeight();
    // nextafter gives the next float above h, the smallest possible difference in the key.
    auto* other = make(std::nextafter(h, 100.0f));
    EXPECT_NE(other, &m_a.getLookAndFeel());
    EXPECT_EQ(ComboBoxLookAndFeel::getNumInstances(), before + 3);

    // A deleted look leaves the map, so the next request builds a new one.
    m_a.setLookAndFeel(nullptr);
    m_b.setLookAndFeel(nullptr);
    // make(h) finds the existing shared look, so the count stays at before + 3. It is removed from
    // m_made so the fixture does not delete it a second time.
    auto* shared = dynamic_cast<ComboBoxLookAndFeel*>(make(h));
    m_made.removeFirstMatchingValue(shared);
    delete shared;
    EXPECT_EQ(ComboBoxLookAndFeel::getNumInstances(), before + 2);
    auto* rebuilt = make(h);
    EXPECT_EQ(rebuilt->getFontHeight(), h);
    EXPECT_EQ(ComboBoxLookAndFeel::getNumInstances(), before + 3);
}

TEST_F(ComboLooks, ArrowPictureIsPaintedAsMaskInTheStateColour)
{
    m_resources.writeMask("comboOpen", 10, 6);
    auto* look = make(101.0f);
    ASSERT_TRUE(look->getArrowImage().isValid());

    // The 10 by 6 picture is centred in the button: x = 80 + (20 - 10) / 2 = 85, y = (24 - 6) / 2
    // = 9. It covers x 85 to 94 and y 9 to 14, so (84, 9) and (85, 15) lie just outside.
    const auto image = draw(*look, 100, 24);
    // Button (80, 0, 20, 24): picture at (85, 9).
    EXPECT_EQ(image.getPixelAt(85, 9).getARGB(), 0xff808080u);
    EXPECT_EQ(image.getPixelAt(94, 14).getARGB(), 0xff808080u);
    EXPECT_EQ(image.getPixelAt(84, 9).getARGB(), kBoxBackground);
    EXPECT_EQ(image.getPixelAt(85, 15).getARGB(), kBoxBackground);

    const auto pressed = draw(*look, 100, 24, true);
    // The same pixel is painted in another colour when the box is pressed.
    EXPECT_EQ(pressed.getPixelAt(85, 9).getARGB(), 0xff333333u);
}

TEST_F(ComboLooks, BoxSmallerThanThePictureFallsBackToTheOutlinedTriangle)
{
    m_resources.writeMask("comboOpen", 10, 6);
    auto* look = make(102.0f);
    DefaultLookAndFeel plain;

    struct Size
    {
        int w, h;
    };
    // At 9 by 24 the box is narrower than the 10-wide picture. At 40 by 5 the button is 1 wide and
    // 5 high, smaller than 10 by 6.
    for (const Size size : {Size{9, 24}, Size{40, 5}})
    {
        const auto fromCombo = draw(*look, size.w, size.h);
        const auto fromDefault = draw(plain, size.w, size.h);
        bool drewSomething = false;
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
            {
                ASSERT_EQ(fromCombo.getPixelAt(x, y).getARGB(),
                          fromDefault.getPixelAt(x, y).getARGB())
                    << size.w << "x" << size.h << " at " << x << "," << y;
                // Guards against both looks painting nothing, which would make the pixel
                // comparison pass trivially.
                drewSomething |= fromCombo.getPixelAt(x, y).getARGB() != kBoxBackground;
            }
        EXPECT_TRUE(drewSomething) << size.w << "x" << size.h;
    }
}

TEST_F(ComboLooks, MissingPictureShowsOnlyTheBackground)
{
    auto* look = make(103.0f);
    // No mask was written for this test, so the look has no picture.
    ASSERT_TRUE(look->getArrowImage().isNull());
    const auto image = draw(*look, 100, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getARGB(), kBoxBackground) << x << "," << y;
}

TEST_F(ComboLooks, OwnBackgroundIsTransparentAndFontsUseTheHeight)
{
    auto* look = make(17.5f);
    EXPECT_TRUE(look->findColour(juce::ComboBox::backgroundColourId).isTransparent());
    EXPECT_FLOAT_EQ(look->getComboBoxFont(m_a).getHeight(), 17.5f);
    EXPECT_FLOAT_EQ(look->getPopupMenuFont().getHeight(), 17.5f);
}

TEST_F(ComboLooks, IdealPopupItemSize)
{
    int w = 0;
    int h = 0;
    // For a separator the width stays 50, while the height is 10 with no standard height and 11
    // with 23.
    make(25.0f)->getIdealPopupMenuItemSize({}, true, 0, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 10);
    make(25.0f)->getIdealPopupMenuItemSize({}, true, 23, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 11);

    // 25 is reduced to 20 + 3; 23 x 1.3 = 29.9 rounds to 30.
    make(25.0f)->getIdealPopupMenuItemSize("44.1kHz", false, 20, w, h);
    EXPECT_EQ(h, 30);
    // The width is the text measured in the reduced 23-point font plus 60.
    EXPECT_EQ(w, juce::Font(23.0f).getStringWidth("44.1kHz") + 60);

    // No standard height: the look's own height, 25 x 1.3 = 32.5 rounds to 32.
    make(25.0f)->getIdealPopupMenuItemSize("x", false, 0, w, h);
    EXPECT_EQ(h, 32);
}

} // namespace
