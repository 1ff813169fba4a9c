#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// One main for every test executable: JUCE's message manager exists for the whole run and
// the calling thread is its message thread, so tests can pump it and build components.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
