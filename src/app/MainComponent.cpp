#include "app/MainComponent.h"

#include "app/DriverInfoTabComponent.h"
#include "app/SystemTabComponent.h"
#include "device/CZQDacControlSingleton.h"
#include "protocol/DacProtocol.h"

MainComponent::MainComponent()
{
    driverInfoTab = std::make_unique<DriverInfoTabComponent>();
    addAndMakeVisible(*driverInfoTab);

    systemTab = std::make_unique<SystemTabComponent>();
    addAndMakeVisible(*systemTab);

    streamingStateEditor = std::make_unique<juce::TextEditor>("new text editor");
    addAndMakeVisible(*streamingStateEditor);
    streamingStateEditor->setMultiLine(false, true);
    streamingStateEditor->setReturnKeyStartsNewLine(false);
    streamingStateEditor->setReadOnly(true);
    streamingStateEditor->setScrollbarsShown(false);
    streamingStateEditor->setCaretVisible(false);
    streamingStateEditor->setPopupMenuEnabled(true);
    // A read-only status line, not a control: Tab passes it by.
    streamingStateEditor->setWantsKeyboardFocus(false);
    // Only the box's top 15 pixels lie inside the content: start the text at its top edge so
    // that the whole line stays readable.
    streamingStateEditor->setIndents(streamingStateEditor->getLeftIndent(), 0);
    streamingStateEditor->setColour(juce::TextEditor::textColourId, juce::Colours::white);
    streamingStateEditor->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00FFFFFF));
    streamingStateEditor->setColour(juce::TextEditor::outlineColourId, juce::Colour(0x00000000));
    streamingStateEditor->setText({});

    driverInfoTab->setVisible(true);
    systemTab->setVisible(false);

    setSize(358, 295);

    dacControl = CZQDacControlSingleton::GetInstance();
    OnStreamingStateChanged(dacControl->GetStreamingState());
    dacControl->AddListener(this);
}

MainComponent::~MainComponent()
{
    // No callback may be inside, or still waiting to come in, once the list is left.
    m_gate.close();
    dacControl->RemoveListener(this);

    driverInfoTab = nullptr;
    systemTab = nullptr;
    streamingStateEditor = nullptr;
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void MainComponent::resized()
{
    driverInfoTab->setBounds(5, 6, 348, 276);
    systemTab->setBounds(5, 6, 344, 272);
    streamingStateEditor->setBounds(288, 280, 73, 24);
}

void MainComponent::OnStreamingStateChanged(eVavoduStreamingState state)
{
    const CallbackGate::Pass pass(m_gate);
    if (!pass.isOpen())
        return;
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    streamingStateEditor->setText(GetStreamingStateString(static_cast<int>(state)), false);
}

juce::String MainComponent::GetStreamingStateString(int state)
{
    return protocol::StreamingStateText(state);
}
