#pragma once

#include "lookandfeel/ControlColourSet.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vellorin
{

// The library's dark, flat look: a colour table, three colour sets and the drawing of
// buttons, tick boxes, progress bars, scroll bars, menus, combo boxes and the title bar.
// Hooks that are not overridden keep the classic JUCE look (LookAndFeel_V2).
class DefaultLookAndFeel : public juce::LookAndFeel_V2
{
public:
    DefaultLookAndFeel();
    ~DefaultLookAndFeel() override;

    // Colour set `index` (0: blue on-state, 1: pink, 2: thumb outlines), or null when the
    // look has no such set.
    const ControlColourSet* getColourSet(int index) const;
    int getNumColourSets() const { return m_colourSets.size(); }

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool over, bool pressed) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool over, bool pressed) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                     bool ticked, bool enabled, bool over, bool pressed) override;
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height,
                         double progress, const juce::String& textToShow) override;
    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int width, int height,
                             int buttonDirection, bool vertical, bool over, bool pressed) override;
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                       bool vertical, int thumbStart, int thumbSize, bool over,
                       bool pressed) override;
    int getDefaultScrollbarWidth() override;
    int getScrollbarButtonSize(juce::ScrollBar&) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool separator,
                           bool active, bool highlighted, bool ticked, bool hasSubMenu,
                           const juce::String& text, const juce::String& shortcutText,
                           const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool over,
                               juce::MenuBarComponent&) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool buttonPressed, int buttonX,
                      int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h,
                                    int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                    bool titleOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    void drawStretchableLayoutResizerBar(juce::Graphics&, int w, int h, bool vertical, bool over,
                                         bool dragging) override;
    // Focus rings are drawn by the widgets' own drawing, inside their bounds (a button that
    // asks for one with setHasFocusOutline); never as a window around the widget.
    std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent(juce::Component&) override;

    // The focus ring's colour: the accent blue of colour set 0's switched-on state.
    static constexpr juce::uint32 focusRingColour = 0xff5ac4f1;

    // The box that the outlined combo-box arrow spans inside the given button area.
    static juce::Rectangle<float> getComboArrowBox(int buttonX, int buttonY, int buttonW,
                                                   int buttonH);

    // The font of a popup menu item of the given height: the menu font, reduced to fit
    // (height / 1.3) but never below 13.
    juce::Font getPopupMenuItemFont(int itemHeight);

    // The image id of the title-bar button for a DocumentWindow button type.
    static int getWindowButtonImageId(int buttonType);

private:
    juce::OwnedArray<ControlColourSet> m_colourSets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DefaultLookAndFeel)
};

} // namespace Vellorin
