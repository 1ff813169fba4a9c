/*
 * Tests the system-settings panel through its children, reached by their position in creation
 * order, against the fixture's simulated kernel. A test plugs DACs first if it wants them, then
 * calls Build; later kernel changes reach the panel through Poll or Unplug. The checks cover the
 * widgets as built and laid out, the text for each rate, how the mode and rate follow the DAC, and
 * what the choosers write back to it.
 */
#include "AppFixture.h"
#include "ModalAnswerer.h"
#include "helpers/MessagePump.h"

#include "app/SystemTabComponent.h"
#include "lookandfeel/ComboBoxLookAndFeel.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Children of the panel, in creation order.
enum Widget
{
    // These values are child indices that W passes to Child. The order must therefore match the
    // panel's own order, and WidgetCount must equal its child count, which WidgetsAsBuilt asserts
    // first.
    SampleRateComboBox,
    SampleRateCaption,
    StreamingBufferSizeCaption,
    StreamingBufferSizeComboBox,
    AsioBufferSizeComboBox,
    AsioBufferSizeCaption,
    SamplesCaption,
    MsCaption,
    ModeCaption,
    ModeComboBox,
    OpenBracketCaption,
    CloseBracketCaption,
    AsioBufferMsValue,
    AsioBufferSamplesValue,
    SampleRateValue,
    ModeValue,
    WidgetCount
};

// Joins each item's text and ID with '=', as in "PCM=2", so one comparison checks both; an empty
// chooser gives an empty array.
juce::StringArray ItemTexts(juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add(box.getItemText(i) + "=" + juce::String(box.getItemId(i)));
    return texts;
}
} // namespace

class SystemTabTest : public AppFixture
{
protected:
    // Drops the panel before the fixture's own teardown, the reverse of set-up, since Build makes
    // it only after the fixture is ready.
    void TearDown() override
    {
        panel = nullptr;
        AppFixture::TearDown();
    }

    // Plug DACs before this: WithoutDac builds with none and reads "-.--Hz", while the others plug
    // first.
    void Build()
    {
        panel = std::make_unique<SystemTabComponent>();
        SettlePolling();
    }

    template <typename T> T& W(Widget widget) { return Child<T>(*panel, widget); }
    juce::String RateText() { return W<juce::Label>(SampleRateValue).getText(); }
    juce::String ModeText() { return W<juce::Label>(ModeValue).getText(); }

    ModalAnswerer answerer;
    std::unique_ptr<SystemTabComponent> panel;
};

TEST_F(SystemTabTest, WidgetsAsBuilt)
{
    kernel->PlugNew();
    Build();
    ASSERT_EQ(panel->getNumChildComponents(), WidgetCount);

    // One entry per Widget, in enum order; a null text marks one of the four choosers. Only the
    // captions and value labels of mode and sample rate start visible.
    const struct
    {
        const char* text; // labels only
        float font;
        juce::Justification justification;
        bool visible;
    } expected[] = {
        {nullptr, 0, juce::Justification::centredLeft, false},
        {"Sample Rate", 15, juce::Justification::centredLeft, true},
        {"Streaming Buffer Size", 15, juce::Justification::centredLeft, false},
        {nullptr, 0, juce::Justification::centredLeft, false},
        {nullptr, 0, juce::Justification::centredLeft, false},
        {"Asio Buffer Size", 15, juce::Justification::centredLeft, false},
        {"samples\n", 14, juce::Justification::centredLeft, false},
        {"ms", 14, juce::Justification::centredLeft, false},
        {"Mode", 15, juce::Justification::centredLeft, true},
        {nullptr, 0, juce::Justification::centredLeft, false},
        {"(", 14, juce::Justification::centredLeft, false},
        {")", 14, juce::Justification::centredLeft, false},
        {"", 14, juce::Justification::centredRight, false},
        {"", 14, juce::Justification::centredRight, false},
        {"44.1kHz", 15, juce::Justification::centredLeft, true},
        {"PCM", 15, juce::Justification::centredLeft, true},
    };
    for (int i = 0; i < WidgetCount; ++i)
    {
        SCOPED_TRACE(i);
        auto* child = panel->getChildComponent(i);
        EXPECT_EQ(child->isVisible(), expected[i].visible);
        if (auto* label = dynamic_cast<juce::Label*>(child))
        {
            EXPECT_EQ(label->getName(), "new label");
            EXPECT_EQ(label->getText(), expected[i].text);
            EXPECT_EQ(label->getFont().getHeight(), expected[i].font);
            EXPECT_EQ(label->getJustificationType(), expected[i].justification);
            EXPECT_FALSE(label->isEditable());
            EXPECT_EQ(label->findColour(juce::Label::textColourId), juce::Colours::white);
        }
        else
        {
            // A child that is not a Label must be a ComboBox; the assert stops the test at the
            // first child that is neither.
            auto* box = dynamic_cast<juce::ComboBox*>(child);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->getName(), "new combo box");
            EXPECT_FALSE(box->isTextEditable());
            EXPECT_EQ(box->findColour(juce::ComboBox::backgroundColourId),
                      juce::Colour(0xFF1A1A1A));
            // Compared by address: each chooser must use the instance the look-and-feel class
            // hands out for that box.
            EXPECT_EQ(&box->getLookAndFeel(), Vellorin::ComboBoxLookAndFeel::getInstance(box));
        }
    }

    // One row per setting, in this order, each caption with its value; a chooser takes its
    // value's place when it shows; the buffer's latency reads as one line below. Nothing
    // shown covers anything else.
    ExpectVisibleChildrenApart(*panel);
    const std::vector<std::vector<Widget>> rows = {
        {ModeCaption, ModeValue},
        {SampleRateCaption, SampleRateValue},
        {StreamingBufferSizeCaption, StreamingBufferSizeComboBox},
        {AsioBufferSizeCaption, AsioBufferSizeComboBox},
        {AsioBufferMsValue, MsCaption, OpenBracketCaption, AsioBufferSamplesValue, SamplesCaption,
         CloseBracketCaption}};
    // Starting at -1 lets the first row pass. Each later row's first widget must sit lower than
    // the one before, which fixes the row order given above.
    int above = -1;
    for (const auto& row : rows)
    {
        std::vector<const juce::Component*> widgets;
        for (const Widget widget : row)
            widgets.push_back(&W<juce::Component>(widget));
        ExpectOneRow(widgets);
        EXPECT_GT(widgets.front()->getBounds().getCentreY(), above);
        above = widgets.front()->getBounds().getCentreY();
    }
    // A chooser takes its value label's exact bounds, so swapping one for the other moves nothing;
    // compared as strings, a failure prints both rectangles.
    EXPECT_EQ(W<juce::Component>(ModeComboBox).getBounds().toString(),
              W<juce::Component>(ModeValue).getBounds().toString());
    EXPECT_EQ(W<juce::Component>(SampleRateComboBox).getBounds().toString(),
              W<juce::Component>(SampleRateValue).getBounds().toString());
    for (const Widget caption :
         {SampleRateCaption, StreamingBufferSizeCaption, AsioBufferSizeCaption})
        EXPECT_EQ(W<juce::Component>(caption).getX(), W<juce::Component>(ModeCaption).getX());

    EXPECT_FALSE(W<juce::ComboBox>(SampleRateComboBox).isEnabled());
    EXPECT_FALSE(W<juce::ComboBox>(ModeComboBox).isEnabled());
    // Fixed lists with IDs counting from 1 in list order; ChoosersSetTheDac picks ID 2 in each.
    EXPECT_EQ(ItemTexts(W<juce::ComboBox>(StreamingBufferSizeComboBox)),
              juce::StringArray(
                  {"Minimum=1", "ExtraSmall=2", "Small=3", "Large=4", "ExtraLarge=5", "Safe=6"}));
    EXPECT_EQ(ItemTexts(W<juce::ComboBox>(AsioBufferSizeComboBox)),
              juce::StringArray({"Minimum=1", "Small=2", "Large=3", "Maximum=4"}));
    auto& mode = W<juce::ComboBox>(ModeComboBox);
    EXPECT_EQ(ItemTexts(mode), juce::StringArray({"DSD=1", "PCM=2"}));
    // Mode item ID 1 is DSD and is disabled; ID 2, PCM, is enabled and selected.
    EXPECT_FALSE(mode.isItemEnabled(1));
    EXPECT_TRUE(mode.isItemEnabled(2));
    EXPECT_EQ(mode.getText(), "PCM");
    EXPECT_EQ(W<juce::ComboBox>(SampleRateComboBox).getText(), "44.1kHz");
    // The value label's background is fully transparent, so the panel's own fill shows through it.
    EXPECT_EQ(W<juce::Label>(SampleRateValue).findColour(juce::Label::backgroundColourId),
              juce::Colour(0x00000000));

    // Paints into a cleared 4x4 image; pixel (1,1) must be the panel's opaque fill, so paint
    // covers at least that pixel.
    juce::Image image(juce::Image::ARGB, 4, 4, true);
    juce::Graphics g(image);
    panel->paint(g);
    EXPECT_EQ(image.getPixelAt(1, 1), juce::Colour(0xFF333333));
}

TEST_F(SystemTabTest, RateTextsAndDisplayRates)
{
    // Known PCM and DSD rates have texts, 0 gives the placeholder, and any other value, such as 1,
    // 44101 or 3072000, gives an empty string.
    const std::pair<unsigned long, const char*> texts[] = {{0, "-.--Hz"},
                                                           {44100, "44.1kHz"},
                                                           {48000, "48kHz"},
                                                           {88200, "88.2kHz"},
                                                           {96000, "96kHz"},
                                                           {176400, "176.4kHz"},
                                                           {192000, "192kHz"},
                                                           {2822400, "2.8224MHz"},
                                                           {5644800, "5.6448MHz"},
                                                           {1, ""},
                                                           {44101, ""},
                                                           {3072000, ""}};
    for (const auto& [rate, text] : texts)
        EXPECT_EQ(SystemTabComponent::GetSampleRateString(rate), text) << rate;

    // In DSD the cases expect a rate up to 192000 to be multiplied by 64 (44100 to 2822400, 48000
    // to 3072000) and a higher one kept. In PCM they expect 2822400 and 5644800 divided by 64, to
    // 44100 and 88200, and any other rate kept, such as 2822399.
    const struct
    {
        unsigned long reported;
        bool dsd;
        unsigned long shown;
    } rates[] = {{44100, true, 2822400},  {88200, true, 5644800},   {192000, true, 12288000},
                 {192001, true, 192001},  {2822400, true, 2822400}, {48000, true, 3072000},
                 {2822400, false, 44100}, {5644800, false, 88200},  {2822399, false, 2822399},
                 {192000, false, 192000}};
    for (const auto& r : rates)
        EXPECT_EQ(SystemTabComponent::GetDisplaySampleRate(r.reported, r.dsd), r.shown)
            << r.reported << (r.dsd ? " DSD" : " PCM");
}

TEST_F(SystemTabTest, FollowsSignalTypeAndRate)
{
    const auto dac = kernel->PlugNew();
    Build();
    EXPECT_EQ(ModeText(), "PCM");
    // In PCM the rate chooser holds the six PCM rates, with IDs 1 to 6.
    EXPECT_EQ(ItemTexts(W<juce::ComboBox>(SampleRateComboBox)),
              juce::StringArray(
                  {"44.1kHz=1", "48kHz=2", "88.2kHz=3", "96kHz=4", "176.4kHz=5", "192kHz=6"}));

    // Signal type 1 reads as DSD and 0 as PCM. DSD at 48000 shows 48000 × 64 = 3072000, which has
    // no text, so the label and the chooser both go blank.
    const struct
    {
        std::uint8_t signalType;
        std::uint32_t rate;
        const char* mode;
        const char* text;
    } cases[] = {{1, 2822400, "DSD", "2.8224MHz"},
                 {1, 44100, "DSD", "2.8224MHz"},
                 {1, 48000, "DSD", ""},
                 {0, 5644800, "PCM", "88.2kHz"},
                 {0, 192000, "PCM", "192kHz"},
                 {1, 88200, "DSD", "5.6448MHz"}};
    // Only a change of rate, state or driver information makes the poll tell the panel.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        kernel->SetSignalType(dac, c.signalType);
        kernel->SetSampleRate(dac, c.rate);
        Poll();
        EXPECT_EQ(ModeText(), c.mode);
        EXPECT_EQ(W<juce::ComboBox>(ModeComboBox).getText(), c.mode);
        EXPECT_EQ(RateText(), c.text);
        EXPECT_EQ(W<juce::ComboBox>(SampleRateComboBox).getText(), c.text);
    }
    // Ending in DSD, the chooser holds only the two DSD rates, with IDs 7 and 8 following the PCM
    // ones.
    EXPECT_EQ(ItemTexts(W<juce::ComboBox>(SampleRateComboBox)),
              juce::StringArray({"2.8224MHz=7", "5.6448MHz=8"}));

    // Gone: no rate, and the mode stays as last shown until a DAC answers again.
    Unplug(dac);
    EXPECT_EQ(RateText(), "-.--Hz");
    EXPECT_FALSE(panel->isVisible() && panel->isShowing());
    EXPECT_TRUE(answerer.boxes().empty());
}

// With no DAC at build time, the rate chooser stays empty.
TEST_F(SystemTabTest, WithoutDac)
{
    Build();
    EXPECT_EQ(ModeText(), "PCM");
    EXPECT_EQ(RateText(), "-.--Hz");
    EXPECT_EQ(W<juce::ComboBox>(SampleRateComboBox).getNumItems(), 0);
}

TEST_F(SystemTabTest, ChoosersSetTheDac)
{
    const auto dac = kernel->PlugNew();
    Build();

    // Sample-rate chooser in PCM: the k-th PCM rate.
    auto& rates = W<juce::ComboBox>(SampleRateComboBox);
    // Index 3 is the fourth PCM rate, 96kHz.
    rates.setSelectedItemIndex(3, juce::sendNotificationSync);
    EXPECT_EQ(kernel->GetStatus(dac)->sampleRate, 96000u);

    // Mode chooser: DSD sets the DSD base rate and the signal type, and shows the rate as
    // reported.
    auto& mode = W<juce::ComboBox>(ModeComboBox);
    // Index 0 is the DSD item that WidgetsAsBuilt finds disabled; chosen from code, it still
    // reaches the DAC.
    mode.setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(kernel->GetStatus(dac)->signalType, 1);
    EXPECT_EQ(kernel->GetStatus(dac)->sampleRate, 2822400u);
    EXPECT_EQ(RateText(), "2.8224MHz");
    EXPECT_EQ(ItemTexts(rates), juce::StringArray({"2.8224MHz=7", "5.6448MHz=8"}));

    // Sample-rate chooser in DSD: the second item is DSD128, anything else DSD64.
    rates.setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(kernel->GetStatus(dac)->sampleRate, 5644800u);

    // Back in PCM, the rate becomes 44100, not the 96000 chosen before the switch to DSD.
    mode.setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(kernel->GetStatus(dac)->signalType, 0);
    EXPECT_EQ(kernel->GetStatus(dac)->sampleRate, 44100u);
    EXPECT_EQ(RateText(), "44.1kHz");

    // The buffer-size choosers change nothing on the DAC.
    kernel->ClearCallLog();
    W<juce::ComboBox>(StreamingBufferSizeComboBox).setSelectedId(2, juce::sendNotificationSync);
    W<juce::ComboBox>(AsioBufferSizeComboBox).setSelectedId(2, juce::sendNotificationSync);
    // The log was cleared just before, so only the calls made by the two choosers are checked.
    for (const auto& call : kernel->GetCallLog())
        EXPECT_NE(call.selector, 28u);
}
