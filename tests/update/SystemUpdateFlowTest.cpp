#include "update/SystemUpdateFlow.h"
#include "update/CSpiUpdate.h"

#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using Step = SystemUpdateFlow::Step;
using Icon = SystemUpdateFlow::Message::Icon;

TEST(SystemUpdateFlow, OnlyStoppedAndReadyGoOnAndThenTheFileMustExist)
{
    TempFolder folder("vuxa-flow");
    const juce::File present = folder.getFile().getChildFile("system.vsb");
    ASSERT_TRUE(present.replaceWithText("x"));
    const juce::File missing = folder.getFile().getChildFile("missing.vsb");
    const char* const playing =
        "Please shutdown the audio playback application that use VUXA USBDAC before update.";
    const char* const notConnected = "Please make sure your computer is connected to VUXA USBDAC.";

    struct Case
    {
        eVavoduStreamingState state;
        Step withFile;
        const char* text; // when refused for the state
    };
    const Case cases[] = {
        {eVavoduStreamingStateUnknown, Step::RefusedNotReady, notConnected},
        {eVavoduStreamingStateStopped, Step::Run, ""},
        {eVavoduStreamingStateDown, Step::RefusedNotReady, notConnected},
        {eVavoduStreamingStateReady, Step::Run, ""},
        {eVavoduStreamingStatePrepared, Step::RefusedNotReady, notConnected},
        {eVavoduStreamingStateRunning, Step::RefusedPlaying, playing},
        {eVavoduStreamingStateError, Step::RefusedNotReady, notConnected},
        {eVavoduStreamingStateUnsupported, Step::RefusedNotReady, notConnected},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(static_cast<int>(test.state));
        const auto withFile = SystemUpdateFlow::Decide(test.state, present);
        EXPECT_EQ(withFile.step, test.withFile);
        const auto withoutFile = SystemUpdateFlow::Decide(test.state, missing);
        if (test.withFile == Step::Run)
        {
            EXPECT_TRUE(withFile.message.text.isEmpty());
            EXPECT_EQ(withoutFile.step, Step::SystemFileMissing);
            EXPECT_EQ(withoutFile.message.title, "Error");
            EXPECT_EQ(withoutFile.message.text, "System file does Not Exist!");
            EXPECT_EQ(withoutFile.message.button, "Close");
            EXPECT_EQ(withoutFile.message.icon, Icon::Warning);
            continue;
        }
        // The state decides first, whatever the file.
        EXPECT_EQ(withoutFile.step, test.withFile);
        for (const auto& decision : {withFile, withoutFile})
        {
            EXPECT_EQ(decision.message.title, "System Update");
            EXPECT_EQ(decision.message.text, test.text);
            EXPECT_EQ(decision.message.button, "OK");
            EXPECT_EQ(decision.message.icon, Icon::Warning);
        }
    }
}

TEST(SystemUpdateFlow, TheOutcomeTextsAndTheFileFaults)
{
    const auto success = SystemUpdateFlow::Outcome({});
    EXPECT_EQ(success.icon, Icon::Information);
    EXPECT_EQ(success.title, "System Update Finished");
    EXPECT_EQ(success.text, "Please reconnect VUXA USBDAC.");
    EXPECT_EQ(success.button, "OK");

    const juce::String composed = " Update failed (Error on ready to update).\n";
    const auto failure = SystemUpdateFlow::Outcome(composed);
    EXPECT_EQ(failure.icon, Icon::Warning);
    EXPECT_EQ(failure.title, "Error");
    EXPECT_EQ(failure.text, composed + " Please reconnect VUXA USBDAC and retry again.");
    EXPECT_EQ(failure.button, "Close");

    EXPECT_FALSE(SystemUpdateFlow::IsSystemFileFault(composed));
    EXPECT_FALSE(SystemUpdateFlow::IsSystemFileFault({}));
    for (const char* text :
         {"Cannot open VSB file.", "Invalid VSB file.", "This VSB Version is not supported.",
          "This VSB file is not for VUXA USBDAC.", "Data size doesn't match."})
        EXPECT_TRUE(SystemUpdateFlow::IsSystemFileFault(text)) << text;

    // The file check is the engine's own, without a run.
    TempFolder folder("vuxa-flow");
    const juce::File junk = folder.getFile().getChildFile("junk.vsb");
    ASSERT_TRUE(junk.replaceWithText("not a system file"));
    EXPECT_EQ(SystemUpdateFlow::CheckSystemFile(junk), "Invalid VSB file.");
    EXPECT_EQ(SystemUpdateFlow::CheckSystemFile(folder.getFile()), "Cannot open VSB file.");
    EXPECT_EQ(SystemUpdateFlow::CheckSystemFile(SystemUpdateFlow::ShippedSystemFile()), "");
}

TEST(SystemUpdateFlow, TheStableFirmwareReadNeedsTwoAgreeingAnswers)
{
    struct Case
    {
        std::vector<unsigned char> answers; // the last one repeats
        unsigned char result;
        std::size_t reads;
    };
    std::vector<unsigned char> alternating;
    for (int i = 0; i < 101; ++i)
        alternating.push_back(i % 2 == 0 ? 0x14 : 0x15);
    alternating.push_back(0x14); // would agree only on the 102nd read
    const Case cases[] = {
        {{0x15}, 0x15, 2},
        {{0x00}, 0x00, 2},
        {{0x14, 0x15, 0x15}, 0x15, 3},
        {alternating, 0x00, 101},
    };
    for (const Case& test : cases)
    {
        std::size_t reads = 0;
        const unsigned char result = SystemUpdateFlow::ReadStableFirmwareVersion(
            [&]
            {
                const std::size_t at = std::min(reads, test.answers.size() - 1);
                ++reads;
                return test.answers[at];
            });
        EXPECT_EQ(result, test.result);
        EXPECT_EQ(reads, test.reads);
    }
}
