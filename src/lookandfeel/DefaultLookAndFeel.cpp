/*
 * Sets up the application's base JUCE look. The constructor builds three control colour sets and
 * writes a fixed table of JUCE colour ids. The overrides draw buttons, tick boxes, progress bars,
 * scroll bars, popup menus, combo boxes and window title bars. The drawing routines here that use
 * a colour set ask getColourSet for set 0, which yields null for an index out of range, so each
 * checks before applying. Window buttons are ToggleImageButton objects picked by image id.
 */
#include "lookandfeel/DefaultLookAndFeel.h"

#include "lookandfeel/ImageId.h"
#include "lookandfeel/ToggleImageButton.h"

#include <algorithm>

namespace Vellorin
{

namespace
{

// One colour assignment: a JUCE colour id and the colour value that juce::Colour takes as ARGB.
struct ColourEntry
{
    int id;
    juce::uint32 argb;
};

// Written in this order by the constructor; ids are JUCE's colour ids.
constexpr ColourEntry kColourTable[] = {
    {0x1000100, 0xff1a1a1a}, // TextButton::buttonColourId
    {0x1000101, 0xff1a1a1a}, // TextButton::buttonOnColourId
    {0x1006501, 0xffffffff}, // ToggleButton::textColourId
    {0x1000280, 0x00000000}, // Label::backgroundColourId
    {0x1000281, 0xffffffff}, // Label::textColourId
    {0x1000282, 0x00000000}, // Label::outlineColourId
    {0x1000206, 0xff5ac4f1}, // TextEditor::focusedOutlineColourId
    {0x1000207, 0x00000000}, // TextEditor::shadowColourId
    {0x1001700, 0x00000000}, // Slider::textBoxOutlineColourId
    {0x1003200, 0xff000000}, // Toolbar::backgroundColourId
    {0x1003220, 0xff000000}, // Toolbar::buttonMouseOverBackgroundColourId
    {0x1003230, 0xff000000}, // Toolbar::buttonMouseDownBackgroundColourId
    {0x1003240, 0xffa0a0a0}, // Toolbar::labelTextColourId
    {0x1000300, 0xff000000}, // ScrollBar::backgroundColourId
    {0x1002800, 0xff1a1a1a}, // ListBox::backgroundColourId
    {0x1002820, 0xffffffff}, // ListBox::textColourId
    {0x1005410, 0xffffffff}, // GroupComponent::textColourId
    {0x1005400, 0x66ffffff}, // GroupComponent::outlineColourId
    {0x1001800, 0xff535353}, // AlertWindow::backgroundColourId
    {0x1001810, 0xffffffff}, // AlertWindow::textColourId
    {0x1000a00, 0xffffffff}, // ComboBox::textColourId
    {0x1000b00, 0xff1a1a1a}, // ComboBox::backgroundColourId
    {0x1000d00, 0xff1a1a1a}, // ComboBox::buttonColourId
    {0x1000c00, 0xff1a1a1a}, // ComboBox::outlineColourId
    {0x1000700, 0xff1a1a1a}, // PopupMenu::backgroundColourId
    {0x1000600, 0xffa0a0a0}, // PopupMenu::textColourId
    {0x1000601, 0xffa0a0a0}, // PopupMenu::headerTextColourId
    {0x1000900, 0xff606060}, // PopupMenu::highlightedBackgroundColourId
    {0x1000800, 0xffffffff}, // PopupMenu::highlightedTextColourId
    {0x1000541, 0xffffffff}, // DirectoryContentsDisplayComponent::textColourId
    {0x1000540, 0xff303030}, // DirectoryContentsDisplayComponent::highlightColourId
    {0x1001b00, 0xffb3b3b3}, // TooltipWindow::backgroundColourId
    {0x1001c00, 0xff000000}, // TooltipWindow::textColourId
};
// Fixes the count, so adding or dropping an entry forces the index checks below to be updated too.
static_assert(std::size(kColourTable) == 33);

// The table is written with numbers so that its order and values read as one list; these
// checks tie every number to JUCE's own identifier.
static_assert(kColourTable[0].id == juce::TextButton::buttonColourId);
static_assert(kColourTable[1].id == juce::TextButton::buttonOnColourId);
static_assert(kColourTable[2].id == juce::ToggleButton::textColourId);
static_assert(kColourTable[3].id == juce::Label::backgroundColourId);
static_assert(kColourTable[4].id == juce::Label::textColourId);
static_assert(kColourTable[5].id == juce::Label::outlineColourId);
static_assert(kColourTable[6].id == juce::TextEditor::focusedOutlineColourId);
static_assert(kColourTable[7].id == juce::TextEditor::shadowColourId);
static_assert(kColourTable[8].id == juce::Slider::textBoxOutlineColourId);
static_assert(kColourTable[9].id == juce::Toolbar::backgroundColourId);
static_assert(kColourTable[10].id == juce::Toolbar::buttonMouseOverBackgroundColourId);
static_assert(kColourTable[11].id == juce::Toolbar::buttonMouseDownBackgroundColourId);
static_assert(kColourTable[12].id == juce::Toolbar::labelTextColourId);
static_assert(kColourTable[13].id == juce::ScrollBar::backgroundColourId);
static_assert(kColourTable[14].id == juce::ListBox::backgroundColourId);
static_assert(kColourTable[15].id == juce::ListBox::textColourId);
static_assert(kColourTable[16].id == juce::GroupComponent::textColourId);
static_assert(kColourTable[17].id == juce::GroupComponent::outlineColourId);
static_assert(kColourTable[18].id == juce::AlertWindow::backgroundColourId);
static_assert(kColourTable[19].id == juce::AlertWindow::textColourId);
static_assert(kColourTable[20].id == juce::ComboBox::textColourId);
static_assert(kColourTable[21].id == juce::ComboBox::backgroundColourId);
static_assert(kColourTable[22].id == juce::ComboBox::buttonColourId);
static_assert(kColourTable[23].id == juce::ComboBox::outlineColourId);
static_assert(kColourTable[24].id == juce::PopupMenu::backgroundColourId);
static_assert(kColourTable[25].id == juce::PopupMenu::textColourId);
static_assert(kColourTable[26].id == juce::PopupMenu::headerTextColourId);
static_assert(kColourTable[27].id == juce::PopupMenu::highlightedBackgroundColourId);
static_assert(kColourTable[28].id == juce::PopupMenu::highlightedTextColourId);
static_assert(kColourTable[29].id == juce::DirectoryContentsDisplayComponent::textColourId);
static_assert(kColourTable[30].id == juce::DirectoryContentsDisplayComponent::highlightColourId);
static_assert(kColourTable[31].id == juce::TooltipWindow::backgroundColourId);
static_assert(kColourTable[32].id == juce::TooltipWindow::textColourId);

} // namespace

DefaultLookAndFeel::DefaultLookAndFeel()
{
    // Set order decides what getColourSet returns for each index. Set 2 has the same on colours as
    // set 0, with different off-normal and off-pressed colours.
    m_colourSets.add(std::make_unique<ControlColourSet>(0xff808080, 0xffffffff, 0xff333333,
                                                        0xff5ac4f1, 0xffbce4f9, 0xff00a1e9));
    m_colourSets.add(std::make_unique<ControlColourSet>(0xff808080, 0xffffffff, 0xff333333,
                                                        0xffef8bb6, 0xfff7cade, 0xffe50082));
    m_colourSets.add(std::make_unique<ControlColourSet>(0xffc0c0c0, 0xffffffff, 0xff808080,
                                                        0xff5ac4f1, 0xffbce4f9, 0xff00a1e9));

    // Entries are applied in table order, so if an id appeared twice the later colour would win.
    for (const auto& entry : kColourTable)
        setColour(entry.id, juce::Colour(entry.argb));
}

DefaultLookAndFeel::~DefaultLookAndFeel() = default;

const ControlColourSet* DefaultLookAndFeel::getColourSet(int index) const
{
    // An index of -1 or 3 gives null instead of reading past the three sets.
    return juce::isPositiveAndBelow(index, m_colourSets.size()) ? m_colourSets[index] : nullptr;
}

void DefaultLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool, bool)
{
    // The over and down flags are ignored, so the fill does not change on hover or press.
    g.fillAll(backgroundColour);
    // A button that has the keyboard focus, and shows it, gets a one-pixel ring on its own
    // edge: nothing around it moves or is covered.
    if (button.hasFocusOutline() && button.hasKeyboardFocus(false))
    {
        g.setColour(juce::Colour(focusRingColour));
        g.drawRect(button.getLocalBounds(), 1);
    }
}

std::unique_ptr<juce::FocusOutline>
DefaultLookAndFeel::createFocusOutlineForComponent(juce::Component&)
{
    // No separate focus outline is created; focused buttons show the ring from
    // drawButtonBackground instead.
    return nullptr;
}

void DefaultLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool over,
                                        bool pressed)
{
    g.setFont(getTextButtonFont(button, button.getHeight()));
    // The toggle state is passed as on, so a toggled button's text uses the on colours of set 0.
    if (const auto* set = getColourSet(0))
        set->apply(button.getToggleState(), pressed, over, button.isEnabled(), g, 1.0f);
    // At most one line is drawn, squeezed horizontally to as little as 70 percent before it is cut
    // short.
    g.drawFittedText(button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                     juce::Justification::centred, 1, 0.7f);
}

void DefaultLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x,
                                     float y, float w, float, bool ticked, bool enabled, bool, bool)
{
    g.setColour(enabled ? juce::Colour(0xffffffff) : juce::Colours::lightgrey);
    // The frame is a square of 70 percent of w, inset 15 percent from x and y. Only w places it,
    // so the height argument is unused. With w 20 the frame is 14 wide starting at x + 3.
    const float left = x + 0.15f * w;
    const float top = y + 0.15f * w;
    const float side = 0.7f * w;
    g.drawRect(left, top, side, side, 2.0f);

    if (const auto* set = getColourSet(0))
        set->apply(ticked, &component, g, 1.0f);
    // The inner fill sits 3 pixels inside the frame and always uses a state colour, so an unticked
    // box is filled with its off colour. With side 14 the fill is 8 wide.
    g.fillRect(left + 3.0f, top + 3.0f, side - 6.0f, side - 6.0f);
}

void DefaultLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width,
                                         int height, double progress,
                                         const juce::String& textToShow)
{
    const juce::Colour background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const juce::Colour foreground = bar.findColour(juce::ProgressBar::foregroundColourId);
    g.fillAll(background);

    // Only values in [0, 1) draw a proportional bar inside a one-pixel border. For width 102 and
    // progress 0.5 the bar is 50 wide. Any other value, including 1.0 and negative values, takes
    // the stripe branch.
    if (progress >= 0.0 && progress < 1.0)
    {
        const double barWidth = juce::jlimit(0.0, double(width - 2), progress * (width - 2));
        g.setColour(foreground);
        g.fillRect(juce::Rectangle<double>(1.0, 1.0, barWidth, double(height - 2)).toFloat());
    }
    else if (width > 0 && height > 0)
    {
        // Indeterminate: slanted stripes that move one pixel left every 15 ms.
        const juce::uint32 time = juce::Time::getMillisecondCounter();
        // The pattern repeats every two bar heights. start steps from 0 down to -(period - 1) as
        // the counter advances, so height 10 with a counter of 150 gives start -10.
        const int period = 2 * height;
        const int start = -static_cast<int>((time / 15u) % static_cast<juce::uint32>(period));

        juce::Path stripes;
        const float halfPeriod = static_cast<float>(period) * 0.5f;
        // Drawing runs one period past width, so the slanted shapes cover both ends of the bar.
        for (int x = start; x < width + period; x += period)
        {
            const auto fx = static_cast<float>(x);
            // Each shape is a parallelogram half a period wide whose top edge sits half a period
            // to the right of its bottom edge.
            stripes.addQuadrilateral(fx, 0.0f, fx + halfPeriod, 0.0f, fx, float(height),
                                     fx - halfPeriod, float(height));
        }

        // The stripes are filled from an image of the foreground inset by one pixel, so the outer
        // pixel ring keeps the background. The stripes show at 0.85 opacity.
        juce::Image fill(juce::Image::ARGB, width, height, true);
        {
            juce::Graphics fg(fill);
            fg.setColour(foreground);
            fg.fillRect(1, 1, width - 2, height - 2);
        }
        g.setTiledImageFill(fill, 0, 0, 0.85f);
        g.fillPath(stripes);
    }

    if (textToShow.isNotEmpty())
    {
        // A label text colour set on the bar wins; otherwise a colour is derived to contrast with
        // both bar colours.
        const juce::Colour textColour = bar.isColourSpecified(juce::Label::textColourId)
                                            ? bar.findColour(juce::Label::textColourId)
                                            : juce::Colour::contrasting(background, foreground);
        g.setColour(textColour);
        // The text is 90 percent of the bar height and is not shrunk to fit.
        g.setFont(juce::Font(0.9f * float(height), juce::Font::plain));
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}

void DefaultLookAndFeel::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar& bar, int width,
                                             int height, int buttonDirection, bool, bool over,
                                             bool pressed)
{
    // Arrows always use set 0's off colours, changing only with press, hover and enabled state.
    if (const auto* set = getColourSet(0))
        set->apply(false, pressed, over, bar.isEnabled(), g, 1.0f);

    const float w = float(width);
    const float h = float(height);
    const auto line = [&g, w, h](float x1, float y1, float x2, float y2)
    { g.drawLine(x1 * w, y1 * h, x2 * w, y2 * h, 1.5f); };
    // Directions 0 to 3 draw a chevron pointing up, right, down and left, in fractions of the
    // button size; any other value draws nothing.
    switch (buttonDirection)
    {
    case 0:
        line(0.2f, 0.7f, 0.5f, 0.3f);
        line(0.8f, 0.7f, 0.5f, 0.3f);
        break;
    case 1:
        line(0.3f, 0.2f, 0.7f, 0.5f);
        line(0.3f, 0.8f, 0.7f, 0.5f);
        break;
    case 2:
        line(0.2f, 0.3f, 0.5f, 0.7f);
        line(0.8f, 0.3f, 0.5f, 0.7f);
        break;
    case 3:
        line(0.7f, 0.2f, 0.3f, 0.5f);
        line(0.7f, 0.8f, 0.3f, 0.5f);
        break;
    default:
        break;
    }
}

void DefaultLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y,
                                       int width, int height, bool vertical, int thumbStart,
                                       int thumbSize, bool over, bool)
{
    g.fillAll(bar.findColour(juce::ScrollBar::backgroundColourId));
    // With a thumb size of zero or less only the background is painted.
    if (thumbSize <= 0)
        return;

    // The thumb outline is inset 3 pixels when both sides exceed 15, else 2; the default 16-pixel
    // width gives 3.
    const float inset = std::min(width, height) > 15 ? 3.0f : 2.0f;
    if (const auto* set = getColourSet(0))
        set->apply(false, false, over, bar.isEnabled(), g, 1.0f);

    // The thumb is drawn as a 1.5-pixel outline, never filled, spanning the bar's thickness and
    // the thumb's length.
    if (vertical)
        g.drawRect(float(x) + inset, float(thumbStart) + inset, float(width) - 2.0f * inset,
                   float(thumbSize) - 2.0f * inset, 1.5f);
    else
        g.drawRect(float(thumbStart) + inset, float(y) + inset, float(thumbSize) - 2.0f * inset,
                   float(height) - 2.0f * inset, 1.5f);
}

int DefaultLookAndFeel::getDefaultScrollbarWidth()
{
    return 16;
}

int DefaultLookAndFeel::getScrollbarButtonSize(juce::ScrollBar& bar)
{
    // Buttons are the bar's thickness less 2, so a default 16-pixel bar gets 14-pixel buttons.
    return bar.isVertical() ? bar.getWidth() - 2 : bar.getHeight() - 2;
}

void DefaultLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
    // The one-pixel frame uses the highlight colour, so it matches the highlighted row.
    g.drawRect(0, 0, width, height, 1);
}

juce::Font DefaultLookAndFeel::getPopupMenuItemFont(int itemHeight)
{
    juce::Font font = getPopupMenuFont();
    // The font is capped at itemHeight / 1.3 but never below 13. A 26-pixel item allows 20, while
    // a 13-pixel item gets 13 even though only 10 would fit.
    const float limit = float(itemHeight) / 1.3f;
    if (font.getHeight() > limit)
        font.setHeight(std::max(limit, 13.0f));
    return font;
}

void DefaultLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area,
                                           bool separator, bool active, bool highlighted,
                                           bool ticked, bool hasSubMenu, const juce::String& text,
                                           const juce::String& shortcutText,
                                           const juce::Drawable* icon,
                                           const juce::Colour* textColour)
{
    // The saved state is restored on return, so the origin shift and the lowered opacity do not
    // leak into the next item.
    const juce::Graphics::ScopedSaveState saved(g);
    g.setOrigin(area.getPosition());
    const int width = area.getWidth();
    const int height = area.getHeight();
    const float halfH = 0.5f * float(height);

    if (separator)
    {
        // A dark line with a light line one pixel below draws the separator; the row's width sets
        // the line length, and nothing else is drawn.
        g.setColour(juce::Colour(0x33000000));
        g.drawLine(5.5f, halfH, float(width) - 5.5f, halfH, 1.0f);
        g.setColour(juce::Colour(0x66ffffff));
        g.drawLine(5.5f, halfH + 1.0f, float(width) - 5.5f, halfH + 1.0f, 1.0f);
        return;
    }

    // A supplied text colour is used only when the row is not highlighted; highlighted rows always
    // take the highlighted text colour.
    const juce::Colour colour =
        textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
    if (highlighted)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(1, 1, width - 2, height - 2);
        g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour(colour);
    }
    // Inactive items keep their colour but at 0.3 opacity.
    if (!active)
        g.setOpacity(0.3f);

    const juce::Font font = getPopupMenuItemFont(height);
    g.setFont(font);
    // The left column for icon or tick is five quarters of the row height, so a 24-pixel row gives
    // 30.
    const int leftBorder = (5 * height) / 4;

    // An icon takes precedence, so a ticked item that has an icon shows no tick.
    if (icon != nullptr)
    {
        icon->drawWithin(
            g, juce::Rectangle<int>(2, 1, leftBorder - 4, height - 2).toFloat(),
            juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (ticked)
    {
        const juce::Path tick = getTickShape(1.0f);
        const float ascent = font.getAscent();
        // The tick is scaled to the font's ascent, centred vertically in the left column.
        const juce::Rectangle<float> tickArea(2.0f, halfH - 0.5f * ascent, float(leftBorder - 4),
                                              ascent);
        g.fillPath(tick, tick.getTransformToScaleToFit(tickArea, true));
    }

    // The text stops 4 pixels before the right edge. The shortcut is right-aligned and stops 8
    // pixels before it.
    g.drawFittedText(text, leftBorder, 0, width - 4 - leftBorder, height,
                     juce::Justification::centredLeft, 1, 0.7f);

    if (shortcutText.isNotEmpty())
        g.drawText(shortcutText, leftBorder, 0, width - 8 - leftBorder, height,
                   juce::Justification::centredRight, true);

    if (hasSubMenu)
    {
        // The arrow size follows the unreduced popup font, not the font fitted to this row.
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        // The arrow starts 0.6 of a row height from the right edge and points right.
        const float ax = float(width) - 0.6f * float(height);
        juce::Path arrow;
        arrow.addTriangle(ax, halfH - arrowH * 0.5f, ax, halfH + arrowH * 0.5f, ax + 0.6f * arrowH,
                          halfH);
        g.fillPath(arrow);
    }
}

juce::Font DefaultLookAndFeel::getPopupMenuFont()
{
    // Fourteen pixels high. getPopupMenuItemFont reduces it for short rows, and
    // ComboBoxLookAndFeel replaces it with its own height.
    return juce::Font(14.0f, juce::Font::plain);
}

void DefaultLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int, int, bool,
                                               juce::MenuBarComponent&)
{
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

juce::Rectangle<float> DefaultLookAndFeel::getComboArrowBox(int buttonX, int buttonY, int buttonW,
                                                            int buttonH)
{
    // Arrow width is half the button width when the button is wider than 16, else min(width, 8).
    // Height is a third when the button is taller than 24, else min(height, 8). A 20 by 20 button
    // at the origin gives a 10 by 8 box centred on (10, 10).
    const float cx = float(buttonX) + float(buttonW) / 2.0f;
    const float cy = float(buttonY) + float(buttonH) / 2.0f;
    const float aw = 0.5f * (buttonW > 16 ? float(buttonW) / 2.0f : float(std::min(buttonW, 8)));
    const float ah = 0.5f * (buttonH > 24 ? float(buttonH) / 3.0f : float(std::min(buttonH, 8)));
    return {cx - aw, cy - ah, 2.0f * aw, 2.0f * ah};
}

void DefaultLookAndFeel::drawComboBox(juce::Graphics& g, int, int, bool buttonPressed, int buttonX,
                                      int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));
    if (const auto* set = getColourSet(0))
        set->apply(false, buttonPressed, box.isMouseOver(false), box.isEnabled(), g, 1.0f);

    const auto arrow = getComboArrowBox(buttonX, buttonY, buttonW, buttonH);
    const float cx = arrow.getCentreX();
    // Three lines outline a downward triangle: the top edge, down to the bottom centre, and back.
    g.drawLine(arrow.getX(), arrow.getY(), arrow.getRight(), arrow.getY(), 1.5f);
    g.drawLine(arrow.getRight(), arrow.getY(), cx, arrow.getBottom(), 1.5f);
    g.drawLine(cx, arrow.getBottom(), arrow.getX(), arrow.getY(), 1.5f);
}

void DefaultLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g,
                                                    int w, int h, int titleSpaceX, int titleSpaceW,
                                                    const juce::Image*, bool)
{
    const bool active = window.isActiveWindow();
    // Active and inactive windows differ only in bar and title colours.
    g.setColour(juce::Colour(active ? 0xff595959 : 0xff404040));
    g.fillRect(0, 0, w, h);

    // The title is bold and two pixels shorter than the bar.
    g.setFont(juce::Font(float(h - 2), juce::Font::bold));
    g.setColour(active ? juce::Colours::white : juce::Colours::grey);

    // Equal margins keep the title centred on the bar whatever the buttons take.
    const int textX = std::max(titleSpaceX, w - titleSpaceX - titleSpaceW);
    // With w 400, titleSpaceX 10 and titleSpaceW 300, the right margin is 90, so textX is 90 and
    // textW 220. If the margins meet or cross, no title is drawn.
    const int textW = w - 2 * textX;
    if (textW > 0)
        g.drawFittedText(window.getName(), textX, 0, textW, h, juce::Justification::centred, 1,
                         0.7f);
}

int DefaultLookAndFeel::getWindowButtonImageId(int buttonType)
{
    switch (buttonType)
    {
    // Unknown button types fall back to the arrow image.
    case juce::DocumentWindow::minimiseButton:
        return static_cast<int>(ImageId::minimizeWindow);
    case juce::DocumentWindow::maximiseButton:
        return static_cast<int>(ImageId::maximizeWindow);
    case juce::DocumentWindow::closeButton:
        return static_cast<int>(ImageId::closeWindow);
    default:
        return static_cast<int>(ImageId::arrow);
    }
}

juce::Button* DefaultLookAndFeel::createDocumentWindowButton(int buttonType)
{
    // Each call builds a new button from the image id for its type.
    return new ToggleImageButton(getWindowButtonImageId(buttonType), false);
}

void DefaultLookAndFeel::drawStretchableLayoutResizerBar(juce::Graphics& g, int, int, bool, bool,
                                                         bool)
{
    // Resizer bars are plain black whatever their hover or drag state.
    g.fillAll(juce::Colours::black);
}

} // namespace Vellorin
