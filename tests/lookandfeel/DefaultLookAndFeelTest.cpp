/*
 * Pins DefaultLookAndFeel's drawing rules by painting into small images and reading single pixels
 * back. The fixture keeps one look and one progress bar with fixed background and foreground
 * colours, so progress pixels compare exactly. The other tests build their own look and widgets
 * and check geometry that follows from the size they are given, plus the static lookups for combo
 * arrow boxes and window button pictures.
 */
#include "lookandfeel/DefaultLookAndFeel.h"
#include "LookTestSupport.h"
#include "lookandfeel/ImageId.h"

#include <gtest/gtest.h>

using Vellorin::DefaultLookAndFeel;

namespace
{

constexpr juce::uint32 kLookGrey = 0xff808080;
constexpr juce::uint32 kLookBlue = 0xff5ac4f1;

class ProgressBarDrawing : public ::testing::Test
{
protected:
    static constexpr juce::uint32 kBackground = 0xff000000;
    static constexpr juce::uint32 kForeground = 0xffff0000;

    // m_value is declared before m_bar, so the bar's reference binds to a member that already
    // exists when the bar is built.
    ProgressBarDrawing() : m_bar(m_value)
    {
        m_bar.setColour(juce::ProgressBar::backgroundColourId, juce::Colour(kBackground));
        m_bar.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(kForeground));
    }

    // The default 102 by 10 size leaves 100 inner pixels after a 1 pixel margin on each side,
    // which makes half progress exactly 50 pixels.
    juce::Image draw(double progress, int width = 102, int height = 10)
    {
        auto image = looktest::blankImage(width, height);
        juce::Graphics g(image);
        m_look.drawProgressBar(g, m_bar, width, height, progress, {});
        return image;
    }

    DefaultLookAndFeel m_look;
    double m_value = 0.0;
    juce::ProgressBar m_bar;
};

TEST_F(ProgressBarDrawing, ZeroIsEmptyAndHalfFillsFiftyPixelsFromOne)
{
    const auto empty = draw(0.0);
    for (int x = 0; x < 102; ++x)
        ASSERT_EQ(empty.getPixelAt(x, 5).getARGB(), kBackground) << "x " << x;

    // 0.5 of the 100 inner pixels is 50, filled from x 1 to x 50. x 0, x 51 and the top and bottom
    // rows stay background.
    const auto half = draw(0.5);
    EXPECT_EQ(half.getPixelAt(0, 5).getARGB(), kBackground);
    for (int x = 1; x <= 50; ++x)
        ASSERT_EQ(half.getPixelAt(x, 5).getARGB(), kForeground) << "x " << x;
    EXPECT_EQ(half.getPixelAt(51, 5).getARGB(), kBackground);
    EXPECT_EQ(half.getPixelAt(10, 0).getARGB(), kBackground);
    EXPECT_EQ(half.getPixelAt(10, 9).getARGB(), kBackground);
}

TEST_F(ProgressBarDrawing, FullAndNegativeProgressDrawStripesInsideTheMargin)
{
    // 1.0 and the out-of-range values -1.0 and 1.5 all give stripes here rather than a solid fill.
    // Row 5 is scanned only inside the margin, x 1 to 100.
    for (const double progress : {1.0, -1.0, 1.5})
    {
        const auto image = draw(progress);
        int striped = 0;
        int plain = 0;
        for (int x = 1; x < 101; ++x)
        {
            const auto pixel = image.getPixelAt(x, 5);
            // A pixel that passes neither test counts toward neither total.
            if (pixel.getARGB() == kBackground)
                ++plain;
            else if (pixel.getRed() > 150 && pixel.getGreen() < 20)
                ++striped;
        }
        // A stripe is as wide as the bar is high along a row: both kinds show.
        EXPECT_GT(striped, 20) << "progress " << progress;
        EXPECT_GT(plain, 20) << "progress " << progress;
        for (int x = 0; x < 102; ++x)
        {
            ASSERT_EQ(image.getPixelAt(x, 0).getARGB(), kBackground) << "top margin x " << x;
            ASSERT_EQ(image.getPixelAt(x, 9).getARGB(), kBackground) << "bottom margin x " << x;
        }
    }
}

TEST(DefaultLookAndFeelTest, ScrollbarThumbInsetDependsOnShortSide)
{
    DefaultLookAndFeel look;
    juce::ScrollBar bar(true);
    bar.setLookAndFeel(&look); // its background comes from the look's table

    struct Case
    {
        int width;
        int inset;
    };
    // The inset steps up at a short side of 16. Width 15 puts the outline at column 2 and width 16
    // at column 3, with the column before it still black.
    for (const Case c : {Case{15, 2}, Case{16, 3}})
    {
        auto image = looktest::blankImage(c.width, 100);
        {
            juce::Graphics g(image);
            // The thumb starts at 20 with size 40, so row 40 lies inside it.
            look.drawScrollbar(g, bar, 0, 0, c.width, 100, true, 20, 40, false, false);
        }
        // The outline is drawn inside the inset rectangle; the column before it stays black.
        EXPECT_EQ(image.getPixelAt(c.inset - 1, 40).getARGB(), 0xff000000u) << c.width;
        EXPECT_EQ(image.getPixelAt(c.inset, 40).getARGB(), kLookGrey) << c.width;
        EXPECT_EQ(image.getPixelAt(c.width / 2, 40).getARGB(), 0xff000000u) << "not filled";
    }

    auto image = looktest::blankImage(16, 100);
    {
        juce::Graphics g(image);
        // With a thumb size of 0, column 3, where the 16 wide outline would be, stays black.
        look.drawScrollbar(g, bar, 0, 0, 16, 100, true, 20, 0, false, false);
    }
    EXPECT_EQ(image.getPixelAt(3, 40).getARGB(), 0xff000000u) << "no thumb at size 0";
    bar.setLookAndFeel(nullptr);
}

TEST(DefaultLookAndFeelTest, ComboArrowSizeFollowsButtonSize)
{
    struct Case
    {
        int w, h;
        float arrowW, arrowH;
    };
    // The width is half the button width (17 gives 8.5) and the height a third of its height (30
    // gives 10). A 6 by 5 button instead gets a box as large as itself. In every case the box is
    // centred on the button.
    const Case cases[] = {
        {16, 24, 8.0f, 8.0f}, {17, 24, 8.5f, 8.0f}, {16, 30, 8.0f, 10.0f}, {6, 5, 6.0f, 5.0f}};
    for (const auto& c : cases)
    {
        const auto box = DefaultLookAndFeel::getComboArrowBox(10, 20, c.w, c.h);
        EXPECT_FLOAT_EQ(box.getWidth(), c.arrowW) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(box.getHeight(), c.arrowH) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(box.getCentreX(), 10.0f + float(c.w) / 2.0f);
        EXPECT_FLOAT_EQ(box.getCentreY(), 20.0f + float(c.h) / 2.0f);
    }
}

TEST(DefaultLookAndFeelTest, ComboArrowIsAnOutlinedDownwardTriangle)
{
    DefaultLookAndFeel look;
    juce::ComboBox box;
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff102030));
    auto image = looktest::blankImage(60, 30);
    {
        juce::Graphics g(image);
        // The 30 by 30 button at x 30 gives 30/2 = 15 and 30/3 = 10. So the top edge runs along y
        // 10 from x 37.5 to 52.5, and the tip lies near y 20.
        look.drawComboBox(g, 60, 30, false, 30, 0, 30, 30, box);
    }
    // Arrow box: 15 wide, 10 high, centred on (45, 15).
    EXPECT_EQ(image.getPixelAt(5, 5).getARGB(), 0xff102030u);
    EXPECT_GT(image.getPixelAt(45, 10).getRed(), 0x50) << "top edge";
    EXPECT_GT(image.getPixelAt(38, 10).getRed(), 0x50) << "top edge, left end";
    EXPECT_EQ(image.getPixelAt(45, 13).getARGB(), 0xff102030u) << "outline only";
    EXPECT_NE(image.getPixelAt(45, 19).getARGB(), 0xff102030u) << "tip";
    EXPECT_EQ(image.getPixelAt(45, 23).getARGB(), 0xff102030u) << "below the tip";
}

TEST(DefaultLookAndFeelTest, PopupItemFontShrinksToFitButNotBelowThirteen)
{
    DefaultLookAndFeel look;
    struct Case
    {
        int itemHeight;
        float fontHeight;
    };
    // The font height is the item height divided by 1.3, kept between 13 and 14. 16 gives 12.3,
    // raised to 13; 18 gives about 13.85, kept; 26 gives 20, cut to 14.
    const Case cases[] = {{13, 13.0f}, {16, 13.0f}, {18, 18.0f / 1.3f}, {26, 14.0f}, {40, 14.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(look.getPopupMenuItemFont(c.itemHeight).getHeight(), c.fontHeight, 1e-4)
            << c.itemHeight;
}

TEST(DefaultLookAndFeelTest, TickBoxIsSquareFromTheWidthAndShowsItsStateColour)
{
    DefaultLookAndFeel look;
    juce::Component owner;
    for (const bool ticked : {false, true})
    {
        auto image = looktest::blankImage(20, 60);
        {
            juce::Graphics g(image);
            // The box side comes from the 20 wide area, not its 60 height: a 14 pixel square at
            // offset 3, so rows 18 and 40 stay untouched.
            look.drawTickBox(g, owner, 0.0f, 0.0f, 20.0f, 60.0f, ticked, true, false, false);
        }
        // Box (3, 3, 14, 14): white outline, inner square in the state colour.
        EXPECT_EQ(image.getPixelAt(3, 10).getARGB(), 0xffffffffu);
        EXPECT_EQ(image.getPixelAt(16, 10).getARGB(), 0xffffffffu);
        EXPECT_EQ(image.getPixelAt(10, 10).getARGB(), ticked ? kLookBlue : kLookGrey);
        EXPECT_TRUE(image.getPixelAt(10, 18).isTransparent()) << "square, not stretched";
        EXPECT_TRUE(image.getPixelAt(10, 40).isTransparent());
    }
}

TEST(DefaultLookAndFeelTest, WindowButtonsUseTheirPictures)
{
    using Vellorin::ImageId;
    EXPECT_EQ(DefaultLookAndFeel::getWindowButtonImageId(juce::DocumentWindow::minimiseButton),
              int(ImageId::minimizeWindow));
    EXPECT_EQ(DefaultLookAndFeel::getWindowButtonImageId(juce::DocumentWindow::maximiseButton),
              int(ImageId::maximizeWindow));
    EXPECT_EQ(DefaultLookAndFeel::getWindowButtonImageId(juce::DocumentWindow::closeButton),
              int(ImageId::closeWindow));
    // 3 is none of JUCE's minimise (1), maximise (2) or close (4) flags, and it maps to the arrow
    // picture.
    EXPECT_EQ(DefaultLookAndFeel::getWindowButtonImageId(3), int(ImageId::arrow));
    // The numeric values of the three enumerators are pinned as well as the mapping.
    EXPECT_EQ(int(ImageId::minimizeWindow), 40);
    EXPECT_EQ(int(ImageId::maximizeWindow), 37);
    EXPECT_EQ(int(ImageId::closeWindow), 4);
}

TEST(DefaultLookAndFeelTest, ColourSetsAreReachableByIndexOnly)
{
    DefaultLookAndFeel look;
    ASSERT_EQ(look.getNumColourSets(), 3);
    EXPECT_EQ(look.getColourSet(1)->choose(true, false, false, true, 1.0f).getARGB(), 0xffef8bb6u);
    EXPECT_EQ(look.getColourSet(2)->choose(false, false, false, true, 1.0f).getARGB(), 0xffc0c0c0u);
    // Valid indices are 0 to 2. Both 3 and -1 give nullptr rather than any set.
    EXPECT_EQ(look.getColourSet(3), nullptr);
    EXPECT_EQ(look.getColourSet(-1), nullptr);
}

} // namespace
