// Renders one sheet with every widget of the look in every state it can show, into
// <build>/lookandfeel-sheet.png (and a 3x enlarged copy) for a person to look at.

#include "lookandfeel/BlinkTimer.h"
#include "lookandfeel/ComboBoxLookAndFeel.h"
#include "lookandfeel/ImageId.h"
#include "lookandfeel/ImageResource.h"
#include "lookandfeel/LookAndFeels.h"
#include "lookandfeel/ToggleImageButton.h"
#include "support/CZRBResource.h"

#include <gtest/gtest.h>

using namespace Vellorin;

namespace
{

// Eight columns of 80 and fourteen rows of 44, plus a 4 pixel bottom pad, make a 640 by 620 sheet.
constexpr int kCell = 80;
constexpr int kRowH = 44;

// Owns one ARGB image and a Graphics drawing into it for the Sheet's whole life. cell and paint
// place each drawing at its grid position, and the image is read through image() only after every
// cell is drawn.
class Sheet
{
public:
    // The true argument clears the image, and the dark fill then covers every pixel.
    Sheet(int columns, int rows)
        : m_image(juce::Image::ARGB, columns * kCell, rows * kRowH + 4, true), m_g(m_image)
    {
        m_g.fillAll(juce::Colour(0xff262626));
    }

    // Runs draw with the origin at cell (column, row) and a small caption under it.
    template <typename Draw>
    void cell(int column, int row, const juce::String& caption, Draw draw, int span = 1)
    {
        // This outer save state undoes the origin and clip once the cell is done, so the next cell
        // starts from the sheet's own coordinates.
        const juce::Graphics::ScopedSaveState saved(m_g);
        m_g.setOrigin(column * kCell + 4, row * kRowH + 2);
        // The clip is span cells wide less 8 pixels, so a span of 2 gives 152. Its height of 42
        // from an origin 2 pixels down ends exactly at the next row's top, so stray drawing stays
        // out of the neighbouring cells.
        m_g.reduceClipRegion(0, 0, span * kCell - 8, kRowH - 2);
        {
            // This inner save state drops any colour, font, origin or clip the drawing set before
            // the caption is drawn.
            const juce::Graphics::ScopedSaveState inner(m_g);
            draw(m_g);
        }
        m_g.setColour(juce::Colours::yellow.withAlpha(0.8f));
        m_g.setFont(9.0f);
        // The caption sits in the bottom 12 pixels of the cell and is 72 wide even when span is
        // larger.
        m_g.drawText(caption, 0, kRowH - 12, kCell - 8, 10, juce::Justification::left);
    }

    void paint(int column, int row, const juce::String& caption, juce::Component& c)
    {
        // Paints the component at its current state and size, with the cell's origin as its top
        // left.
        cell(column, row, caption, [&c](juce::Graphics& g) { c.paintEntireComponent(g, false); });
    }

    juce::Image& image() { return m_image; }

private:
    juce::Image m_image;
    // m_g is declared after m_image, so the Graphics is built on an image that already exists.
    juce::Graphics m_g;
};

TEST(LookSheetGuiTest, RendersEveryWidgetInEveryState)
{
    // The loader is created before anything asks for a picture and is destroyed at the very end,
    // after the registry.
    auto* loader = CZRBSingleton<CZRBResource>::CreateInstance();
    ASSERT_NE(loader, nullptr);
    delete ImageResource::getInstance(); // load from the shipped resources
    auto* registry = LookAndFeels::getInstance();
    registry->initialize();
    // This reference stays valid until the registry is deleted at the end.
    DefaultLookAndFeel& look = *registry->getDefaultLookAndFeel();

    // The widest rows have eight cells. Eleven of the fourteen rows get filled.
    Sheet sheet(8, 14);
    int row = 0;

    // Text buttons: off and on, each at rest, over and pressed, then disabled.
    {
        juce::TextButton button("Update");
        button.setSize(70, 24);
        const juce::Button::ButtonState states[] = {
            juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown};
        const char* names[] = {"rest", "over", "down"};
        int column = 0;
        for (const bool on : {false, true})
        {
            button.setToggleState(on, juce::dontSendNotification);
            for (int s = 0; s < 3; ++s)
            {
                // setState forces the shown state without any mouse.
                button.setState(states[s]);
                sheet.paint(column++, row, juce::String(on ? "on " : "off ") + names[s], button);
            }
        }
        // The loop leaves the button in buttonDown, so it is reset first to keep the disabled
        // cells at rest.
        button.setState(juce::Button::buttonNormal);
        button.setEnabled(false);
        button.setToggleState(false, juce::dontSendNotification);
        sheet.paint(column++, row, "disabled off", button);
        button.setToggleState(true, juce::dontSendNotification);
        sheet.paint(column++, row, "disabled on", button);
    }
    ++row;

    // Tick boxes and radio marks.
    {
        juce::ToggleButton toggle("Tick");
        toggle.setSize(70, 24);
        juce::ToggleButton radio("Radio");
        radio.setSize(70, 24);
        // Only the radio button uses the registry's radio look. The tick box draws with the
        // default look installed above.
        radio.setLookAndFeel(registry->getRadioButtonLookAndFeel());
        int column = 0;
        // Two buttons, times enabled and disabled, times off and on, fill the row's eight cells.
        for (auto* b : {&toggle, &radio})
            for (const bool enabled : {true, false})
                for (const bool on : {false, true})
                {
                    b->setEnabled(enabled);
                    b->setToggleState(on, juce::dontSendNotification);
                    sheet.paint(column++, row,
                                juce::String(on ? "on" : "off") + (enabled ? "" : " disabled"), *b);
                }
        // Detaches the registry's look before the radio button is destroyed.
        radio.setLookAndFeel(nullptr);
    }
    ++row;

    // Progress bars: empty, half, full and indeterminate (stripes), with and without text.
    {
        // The bar is constructed with a reference to value and only supplies colours here. Each
        // cell passes its progress straight to drawProgressBar.
        double value = 0.0;
        juce::ProgressBar bar(value);
        bar.setColour(juce::ProgressBar::backgroundColourId, juce::Colours::white);
        bar.setSize(72, 16);
        int column = 0;
        // -1.0 is drawn as stripes, as DefaultLookAndFeelTest checks.
        for (const double p : {0.0, 0.5, 1.0, -1.0})
        {
            // cell calls the lambda at once, so capturing the loop variable by reference is
            // enough.
            sheet.cell(column++, row, juce::String(p),
                       [&](juce::Graphics& g) { look.drawProgressBar(g, bar, 72, 16, p, {}); });
        }
        for (const double p : {0.25, -1.0})
        {
            // The same fixed text is drawn over a quarter fill and over stripes.
            sheet.cell(column++, row, "text " + juce::String(p),
                       [&](juce::Graphics& g) { look.drawProgressBar(g, bar, 72, 16, p, "50%"); });
        }
    }
    ++row;

    // Scroll bars (15 and 16 wide, rest and over, no thumb) and their buttons.
    {
        juce::ScrollBar vertical(true);
        juce::ScrollBar horizontal(false);
        int column = 0;
        // Widths 15 and 16 sit on either side of the thumb inset step that DefaultLookAndFeelTest
        // checks.
        for (const int width : {15, 16})
            for (const bool over : {false, true})
                sheet.cell(column++, row, "v" + juce::String(width) + (over ? " over" : ""),
                           [&](juce::Graphics& g) {
                               // A thumb at 4 with size 20 inside a 30 high bar.
                               look.drawScrollbar(g, vertical, 0, 0, width, 30, true, 4, 20, over,
                                                  false);
                           });
        sheet.cell(column++, row, "h16",
                   [&](juce::Graphics& g) {
                       look.drawScrollbar(g, horizontal, 0, 0, 70, 16, false, 10, 40, false, false);
                   });
        // A thumb start and size of 0 leave only the track.
        sheet.cell(column++, row, "no thumb",
                   [&](juce::Graphics& g)
                   { look.drawScrollbar(g, horizontal, 0, 0, 70, 16, false, 0, 0, false, false); });
        // The scroll bar buttons take a row of their own, starting again at column 0.
        ++row;
        column = 0;
        // Four directions, each drawn up and then down, make eight cells. Every button is drawn
        // with the mouse over it and on a black cell.
        for (int direction = 0; direction < 4; ++direction)
            for (const int state : {0, 1})
                sheet.cell(column++, row, "dir " + juce::String(direction) + (state ? " down" : ""),
                           [&](juce::Graphics& g)
                           {
                               g.fillAll(juce::Colours::black);
                               // A 16 by 16 button on a vertical bar, with the mouse over it,
                               // pressed only when state is 1.
                               look.drawScrollbarButton(g, vertical, 16, 16, direction, true, true,
                                                        state == 1);
                           });
    }
    ++row;

    // Combo boxes: default look (triangle), combo look (picture), pressed, disabled.
    {
        juce::ComboBox plain;
        plain.addItem("44.1 kHz", 1);
        plain.setSelectedId(1, juce::dontSendNotification);
        plain.setSize(72, 24);
        juce::ComboBox withPicture;
        withPicture.addItem("DSD 5.6M", 1);
        withPicture.setSelectedId(1, juce::dontSendNotification);
        withPicture.setSize(72, 24);
        withPicture.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff1a1a1a));
        // applyTo should give this combo the ComboBoxLookAndFeel. The ASSERT below stops the test
        // before comboLook is used if the cast fails.
        ComboBoxLookAndFeel::applyTo(&withPicture);
        auto* comboLook = dynamic_cast<ComboBoxLookAndFeel*>(&withPicture.getLookAndFeel());
        ASSERT_NE(comboLook, nullptr);
        EXPECT_TRUE(comboLook->getArrowImage().isValid()) << "comboOpen.png is shipped";

        int column = 0;
        sheet.paint(column++, row, "default", plain);
        // Drawn pressed, with a 20 wide button at x 52.
        sheet.cell(column++, row, "default down",
                   [&](juce::Graphics& g)
                   { look.drawComboBox(g, 72, 24, true, 52, 0, 20, 24, plain); });
        sheet.paint(column++, row, "picture", withPicture);
        sheet.cell(column++, row, "picture down",
                   [&](juce::Graphics& g)
                   { comboLook->drawComboBox(g, 72, 24, true, 52, 0, 20, 24, withPicture); });
        // Disabled only after the enabled picture cells are drawn.
        withPicture.setEnabled(false);
        sheet.paint(column++, row, "pic disabled", withPicture);
        // The picture look drawn at a 9 by 5 size whose button covers the whole box.
        sheet.cell(column++, row, "tiny: triangle",
                   [&](juce::Graphics& g)
                   { comboLook->drawComboBox(g, 9, 5, false, 0, 0, 9, 5, withPicture); });
        plain.setEnabled(false);
        sheet.paint(column++, row, "default disab.", plain);
        // Detaches the combo look before withPicture is destroyed.
        withPicture.setLookAndFeel(nullptr);
    }
    ++row;

    // Popup menu items.
    {
        int column = 0;
        // Each call adds one cell: the menu background, then one item in the rectangle 0, 2, 72,
        // 20. The item text is always "48 kHz", with no icon and no text colour given.
        const auto item = [&](const juce::String& caption, bool separator, bool active,
                              bool highlighted, bool ticked, bool sub, const juce::String& shortcut)
        {
            sheet.cell(column++, row, caption,
                       [&](juce::Graphics& g)
                       {
                           look.drawPopupMenuBackground(g, 72, 24);
                           // The flags follow JUCE's order: separator, active, highlighted,
                           // ticked, has sub-menu.
                           look.drawPopupMenuItem(g, {0, 2, 72, 20}, separator, active, highlighted,
                                                  ticked, sub, "48 kHz", shortcut, nullptr,
                                                  nullptr);
                       });
        };
        item("item", false, true, false, false, false, {});
        item("highlighted", false, true, true, false, false, {});
        item("ticked", false, true, false, true, false, {});
        item("inactive", false, false, false, false, false, {});
        item("separator", true, true, false, false, false, {});
        item("sub-menu", false, true, false, false, true, {});
        // The shortcut text is shown on a highlighted item.
        item("shortcut", false, true, true, false, false, "F1");
        sheet.cell(column++, row, "menu bar",
                   [&](juce::Graphics& g)
                   {
                       // A temporary MenuBarComponent that only supplies the component argument.
                       juce::MenuBarComponent bar;
                       look.drawMenuBarBackground(g, 72, 20, false, bar);
                   });
    }
    ++row;

    // Window title bar, active look cannot be forced off-screen: inactive and centred title.
    {
        // The last constructor argument is false, so the window is not added to the desktop. It
        // only supplies the title and the button flags.
        juce::DocumentWindow window(
            "VUXA ZP-33", juce::Colours::black,
            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        // A 150 by 16 bar spanning two cells, with the title space from x 0, 118 wide, no icon,
        // and the left-aligned title flag set.
        sheet.cell(
            0, row, "title bar 150",
            [&](juce::Graphics& g)
            { look.drawDocumentWindowTitleBar(window, g, 150, 16, 0, 118, nullptr, true); },
            2);
        // A 60 wide bar whose title space starts at 30, half its width, and is 0 wide.
        sheet.cell(2, row, "margin >= half",
                   [&](juce::Graphics& g)
                   { look.drawDocumentWindowTitleBar(window, g, 60, 16, 30, 0, nullptr, true); });
        // An 8 by 30 vertical bar with both mouse-over and dragging set.
        sheet.cell(3, row, "resizer bar",
                   [&](juce::Graphics& g)
                   { look.drawStretchableLayoutResizerBar(g, 8, 30, true, true, true); });
    }
    ++row;

    // Window buttons in every state and the momentary / blink modes.
    {
        int column = 0;
        // 0 is none of JUCE's button flags, yet the loop still expects a ToggleImageButton with a
        // valid picture for it.
        const int types[] = {juce::DocumentWindow::minimiseButton,
                             juce::DocumentWindow::maximiseButton,
                             juce::DocumentWindow::closeButton, 0};
        for (const int type : types)
        {
            std::unique_ptr<juce::Button> made(look.createDocumentWindowButton(type));
            // dynamic_cast to a reference throws std::bad_cast if the look made some other kind of
            // button.
            auto& button = dynamic_cast<ToggleImageButton&>(*made);
            EXPECT_TRUE(button.getImage().isValid()) << "window button " << type;
            button.setSize(14, 14);
            sheet.cell(column++, row, "type " + juce::String(type) + " r/o/d",
                       [&](juce::Graphics& g)
                       {
                           // Three copies 20 pixels apart: s 0 at rest, 1 with the mouse over, 2
                           // over and down.
                           for (int s = 0; s < 3; ++s)
                           {
                               const juce::Graphics::ScopedSaveState saved(g);
                               g.setOrigin(s * 20, 0);
                               g.setColour(juce::Colour(0xff595959));
                               // A grey square goes under each copy.
                               g.fillRect(0, 0, 14, 14);
                               button.paintButton(g, s >= 1, s == 2);
                           }
                       });
        }
        // This button and the next two are built directly rather than by the look.
        ToggleImageButton on(int(ImageId::closeWindow), true);
        on.setSize(14, 14);
        on.setToggleState(true, juce::dontSendNotification);
        sheet.cell(column++, row, "on r/o/d",
                   [&](juce::Graphics& g)
                   {
                       for (int s = 0; s < 3; ++s)
                       {
                           const juce::Graphics::ScopedSaveState saved(g);
                           g.setOrigin(s * 20, 0);
                           on.paintButton(g, s >= 1, s == 2);
                       }
                   });
        // Disabled only after its enabled states are drawn.
        on.setEnabled(false);
        sheet.cell(column++, row, "on disabled",
                   [&](juce::Graphics& g) { on.paintButton(g, false, false); });
        ToggleImageButton filled;
        filled.setSize(14, 14);
        filled.setMomentary(true);
        sheet.cell(column++, row, "momentary r/d",
                   [&](juce::Graphics& g)
                   {
                       for (int s = 0; s < 2; ++s)
                       {
                           // A button paints within its own bounds; the clip stands in for them.
                           const juce::Graphics::ScopedSaveState saved(g);
                           g.setOrigin(s * 20, 0);
                           g.reduceClipRegion(0, 0, 14, 14);
                           // s 0 is at rest, and s 1 is both over and down.
                           filled.paintButton(g, s == 1, s == 1);
                       }
                   });
        ToggleImageButton blinking(int(ImageId::minimizeWindow), false);
        blinking.setSize(14, 14);
        blinking.setBlink(true);
        sheet.cell(column++, row, "blink 2 phases",
                   [&](juce::Graphics& g)
                   {
                       blinking.paintButton(g, false, false);
                       // The shared timer's callback is called by hand, so the second copy is
                       // painted after one tick with no waiting.
                       BlinkTimer::getInstance()->timerCallback();
                       // This origin shift is not wrapped in its own save state. The cell's inner
                       // save state undoes it.
                       g.setOrigin(20, 0);
                       blinking.paintButton(g, false, false);
                   });
        // Blinking is switched off before the button is destroyed at the end of the block.
        blinking.setBlink(false);
    }
    ++row;

    // Sliders with the slider look.
    {
        auto* sliderLook = registry->getSliderLookAndFeel();
        int column = 0;
        for (const double v : {0.0, 0.5, 1.0})
        {
            // A fresh slider for each value, destroyed at the end of each pass.
            juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            slider.setRange(0.0, 1.0);
            slider.setValue(v, juce::dontSendNotification);
            slider.setSize(72, 30);
            // The linear sliders get the look directly. The rotary ones below go through applyTo,
            // which also sets the rotary sweep that LookAndFeelsTest checks.
            slider.setLookAndFeel(sliderLook);
            sheet.paint(column++, row, "linear " + juce::String(v), slider);
            slider.setLookAndFeel(nullptr);
        }
        for (const double v : {0.0, 0.5, 1.0})
        {
            juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag,
                                juce::Slider::NoTextBox);
            slider.setRange(0.0, 1.0);
            slider.setValue(v, juce::dontSendNotification);
            slider.setSize(30, 30);
            sliderLook->applyTo(&slider);
            sheet.paint(column++, row, "rotary " + juce::String(v), slider);
            slider.setLookAndFeel(nullptr);
        }
        juce::Slider vertical(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        vertical.setRange(0.0, 1.0);
        vertical.setValue(0.3, juce::dontSendNotification);
        vertical.setSize(50, 30);
        // A 50 by 30 vertical slider, wider than it is tall.
        vertical.setLookAndFeel(sliderLook);
        sheet.paint(column++, row, "vertical 50w", vertical);
        vertical.setLookAndFeel(nullptr);
    }
    ++row;

    // Labels, group and alert colours from the table.
    {
        // No look is set on these, so they draw with the default look installed by initialize and
        // its colour table.
        juce::Label label("l", "Driver 1.2.3");
        label.setSize(72, 20);
        sheet.paint(0, row, "label", label);
        juce::GroupComponent group("g", "Group");
        group.setSize(72, 30);
        sheet.paint(1, row, "group", group);
        juce::TextEditor editor;
        editor.setText("Stopped");
        editor.setSize(72, 22);
        sheet.paint(2, row, "text editor", editor);
    }

    // The folder one level above the executable's own directory.
    const auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getParentDirectory();
    const auto write = [&folder](const juce::Image& image, const char* name)
    {
        const auto file = folder.getChildFile(name);
        // JUCE's FileOutputStream appends to an existing file, so the old sheet is deleted first.
        file.deleteFile();
        juce::FileOutputStream out(file);
        // Returns whether writing succeeded, which the EXPECT_TRUE calls below check.
        return juce::PNGImageFormat().writeImageToStream(image, out);
    };
    auto& image = sheet.image();
    EXPECT_TRUE(write(image, "lookandfeel-sheet.png"));
    // Low resampling quality enlarges each pixel into a 3 by 3 block without smoothing.
    EXPECT_TRUE(write(image.rescaled(image.getWidth() * 3, image.getHeight() * 3,
                                     juce::Graphics::lowResamplingQuality),
                      "lookandfeel-sheet-3x.png"));

    // The registry goes first, handing JUCE its own look back, then the loader created at the
    // start.
    delete registry;
    CZRBSingleton<CZRBResource>::DestroyInstance();
}

} // namespace
