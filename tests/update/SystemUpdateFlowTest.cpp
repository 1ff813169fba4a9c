/*
 * Checks the decisions SystemUpdateFlow makes around a system update, each as a pure call on
 * inputs the test builds itself: streaming state and file presence, outcome texts, file checks,
 * the firmware read loop, the pre-write precheck, the shipped-file digest and the battery level.
 * Refusals are compared field by field (title, text, button, icon), so any wording change must be
 * matched here. Files live in TempFolder scratch folders, the firmware read is driven by a
 * counting lambda, and power is described with PowerStatus::Told or PowerStatus::Unknown. Only
 * CheckSystemFile and CheckShippedFile reach the engine's header check, and no test starts an
 * update run.
 */
#include "update/SystemUpdateFlow.h"
#include "update/CSpiUpdate.h"

#include "ProductInfo.h"
#include "protocol/DacProtocol.h"

#include "helpers/TempFolder.h"
#include "update/VsbFormat.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using Step = SystemUpdateFlow::Step;
using Icon = SystemUpdateFlow::Message::Icon;

// Only Stopped and Ready lead to Run. Running is refused with the playback text, and every other
// state with the connection text. The file is looked at only after the state has passed.
TEST(SystemUpdateFlow, OnlyStoppedAndReadyGoOnAndThenTheFileMustExist)
{
    TempFolder folder("vuxa-flow");
    const juce::File present = folder.getFile().getChildFile("system.vsb");
    ASSERT_TRUE(present.replaceWithText("x"));
    const juce::File missing = folder.getFile().getChildFile("missing.vsb");
    // These texts are compared exactly, including their spelling and grammar.
    const char* const playing =
        "Please shutdown the audio playback application that use VUXA USBDAC before update.";
    const char* const notConnected = "Please make sure your computer is connected to VUXA USBDAC.";

    struct Case
    {
        eVavoduStreamingState state;
        // The step expected when the file exists; the same state is also asked with the missing
        // file.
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
        // When the state allows a run, the missing file turns the decision into SystemFileMissing,
        // with its own Error title, Close button and warning icon.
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
        // A refused state yields the same message whether or not the file exists.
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
    // An empty composed text with a default failure counts as success and gives the information
    // icon.
    const auto success = SystemUpdateFlow::Outcome({}, {});
    EXPECT_EQ(success.icon, Icon::Information);
    EXPECT_EQ(success.title, "System Update Finished");
    EXPECT_EQ(success.text, "Please reconnect VUXA USBDAC.");
    EXPECT_EQ(success.button, "OK");

    // The leading space and trailing newline are kept. The failure text is this string unchanged,
    // with the reconnect advice appended.
    const juce::String composed = " Update failed (Error on ready to update).\n";
    const auto failure = SystemUpdateFlow::Outcome(
        composed, {UpdateFailure::Step::Ready, UpdateFailure::Cause::DacRefused});
    EXPECT_EQ(failure.icon, Icon::Warning);
    EXPECT_EQ(failure.title, "Error");
    EXPECT_EQ(failure.text, composed + " Please reconnect VUXA USBDAC and retry again.");
    EXPECT_EQ(failure.button, "Close");

    // The same text, but the driver kept the command from the DAC for another program's
    // write: never the advice to reconnect it.
    const auto refused = SystemUpdateFlow::Outcome(
        composed, {UpdateFailure::Step::Ready, UpdateFailure::Cause::ExclusiveAccess});
    EXPECT_EQ(refused.icon, Icon::Warning);
    EXPECT_EQ(refused.title, "System Update");
    EXPECT_EQ(refused.text, "Another program is updating VUXA USBDAC. Please wait until it has "
                            "finished and keep VUXA USBDAC connected.");
    EXPECT_EQ(refused.button, "OK");

    // The file check is the engine's own, without a run.
    TempFolder folder("vuxa-flow");
    const juce::File junk = folder.getFile().getChildFile("junk.vsb");
    ASSERT_TRUE(junk.replaceWithText("not a system file"));
    // A text file fails as invalid. The folder itself cannot be opened as a file. The shipped file
    // passes with an empty string.
    EXPECT_EQ(SystemUpdateFlow::CheckSystemFile(junk), "Invalid VSB file.");
    EXPECT_EQ(SystemUpdateFlow::CheckSystemFile(folder.getFile()), "Cannot open VSB file.");
    EXPECT_EQ(SystemUpdateFlow::CheckSystemFile(SystemUpdateFlow::ShippedSystemFile()), "");
}

// Reads repeat until two consecutive answers agree, with at most 101 reads. For {0x14, 0x15,
// 0x15}, the first two differ and the third matches the second, so 0x15 after 3 reads. When the
// cap is reached, 0x00 comes back. That is the same value as two agreeing 0x00 reads, so only the
// read count tells the two apart.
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
    // The 102nd answer would match the 101st, but the loop stops before asking for it.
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
                // Clamping the index makes the last answer repeat for every later read.
                const std::size_t at = std::min(reads, test.answers.size() - 1);
                ++reads;
                return test.answers[at];
            });
        EXPECT_EQ(result, test.result);
        EXPECT_EQ(reads, test.reads);
    }
}

// The grant is checked first, then firmware 0xFF, then the version comparison. The first allowance
// lets the same version through, and the second lets an older file through; neither overrides an
// earlier stop.
TEST(SystemUpdateFlow, BeforeAWriteTheHolderTheReplugAndTheVersionsDecideInThisOrder)
{
    using Grant = CZQDacControl::UpdateGrant;
    using Precheck = SystemUpdateFlow::Precheck;
    const unsigned char v104 = 0x14, v105 = 0x15;
    struct Case
    {
        const char* name;
        Grant grant;
        unsigned char firmware;
        // nullopt stands for a file that names no version, and the precheck then lets the write go
        // on.
        std::optional<unsigned char> file;
        SystemUpdateFlow::Allowances allow;
        Precheck expected;
    };
    const Case cases[] = {
        {"newer file", Grant::Nobody, v104, v105, {}, Precheck::Go},
        {"another holder first", Grant::AnotherProgram, 0xFF, v104, {}, Precheck::AnotherUpdater},
        {"another holder, even if allowed",
         Grant::AnotherProgram,
         v104,
         v105,
         {true, true},
         Precheck::AnotherUpdater},
        {"0xFF before versions", Grant::Nobody, 0xFF, v105, {true, true}, Precheck::AwaitingReplug},
        {"same version", Grant::Nobody, v105, v105, {}, Precheck::SameVersion},
        {"same version, reinstall", Grant::Nobody, v105, v105, {true, false}, Precheck::Go},
        {"older file", Grant::Nobody, v105, v104, {}, Precheck::OlderFile},
        {"older file, reinstall only",
         Grant::Nobody,
         v105,
         v104,
         {true, false},
         Precheck::OlderFile},
        {"older file, allowed", Grant::Nobody, v105, v104, {false, true}, Precheck::Go},
        {"unreadable firmware", Grant::Unknown, 0x00, v105, {}, Precheck::Go},
        {"refused firmware read", Grant::Nobody, 0xEE, v104, {}, Precheck::Go},
        {"file names no version", Grant::Nobody, v105, std::nullopt, {}, Precheck::Go},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(
            SystemUpdateFlow::CheckBeforeWrite(test.grant, test.firmware, test.file, test.allow),
            test.expected);
    }
    // The shipped file's version must equal the byte protocol::FirmwareVersionByte builds from
    // ProductInfo's major, minor and patch.
    EXPECT_EQ(SystemUpdateFlow::SystemFileVersion(SystemUpdateFlow::ShippedSystemFile()),
              protocol::FirmwareVersionByte(ProductInfo::kVersionMajor, ProductInfo::kVersionMinor,
                                            ProductInfo::kVersionPatch));
}

// The shipped file is checked against the digest the build named only when it is the file
// to write and its header passes the engine's checks; every other file goes on as before.
TEST(SystemUpdateFlow, OnlyTheShippedFileWithAGoodHeaderIsCheckedAgainstItsDigest)
{
    TempFolder folder("vuxa-flow");
    const juce::File original = SystemUpdateFlow::ShippedSystemFile();
    juce::MemoryBlock bytes;
    ASSERT_TRUE(original.loadFileAsData(bytes));
    // The digest is taken from the shipped original at test time, so every case is measured
    // against those exact bytes.
    const std::string digest = juce::SHA256(bytes).toHexString().toStdString();
    const juce::File shipped = folder.getFile().getChildFile("shipped.vsb");
    const juce::File link = folder.getFile().getChildFile("link.vsb");
    const juce::File other = folder.getFile().getChildFile("other.vsb");
    // Makes link.vsb a symbolic link to shipped.vsb, overwriting any existing one. The "by a link"
    // case shows that the link is resolved to the shipped file.
    ASSERT_TRUE(shipped.createSymbolicLink(link, true));

    // Each case writes the shipped file's bytes (and another file's), then asks.
    const auto flipped = [&bytes]
    {
        juce::MemoryBlock copy(bytes);
        // Flips one bit 1000 bytes into the payload and leaves the header untouched. The engine's
        // checks still pass, so only the digest can catch the change.
        static_cast<unsigned char*>(copy.getData())[VsbFormat::HeaderSize + 1000] ^= 0x01;
        return copy;
    };
    // 300 bytes cannot pass the header check, so CheckShippedFile returns no refusal and the
    // engine's own error text applies instead.
    const auto shortened = [&bytes] { return juce::MemoryBlock(bytes.getData(), 300); };
    const struct
    {
        const char* name;
        juce::MemoryBlock shippedBytes;
        juce::File asked;
        bool damaged;
    } cases[] = {
        {"intact", bytes, shipped, false},
        {"a payload byte flipped", flipped(), shipped, true},
        {"the same, by a link to it", flipped(), link, true},
        {"a file of the user's own, the same bytes", flipped(), other, false},
        {"short: the engine's text wins", shortened(), shipped, false},
        {"missing: the engine's text wins", {}, shipped, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The file is deleted first so that the "missing" case, which writes nothing, really
        // leaves no shipped file.
        shipped.deleteFile();
        if (c.shippedBytes.getSize() > 0)
        {
            ASSERT_TRUE(
                shipped.replaceWithData(c.shippedBytes.getData(), c.shippedBytes.getSize()));
        }
        // The other file gets the same bytes. For an empty block the write result is ignored,
        // since no bytes are written.
        ASSERT_TRUE(other.replaceWithData(c.shippedBytes.getData(), c.shippedBytes.getSize()) ||
                    c.shippedBytes.getSize() == 0);
        // Only a file that resolves to the shipped location, with a good header and a digest that
        // differs, yields a refusal; "other" has the same damaged bytes and is still accepted.
        const auto refusal = SystemUpdateFlow::CheckShippedFile(c.asked, shipped, digest);
        ASSERT_EQ(refusal.has_value(), c.damaged);
        if (refusal)
        {
            EXPECT_STREQ(refusal->reason, "damaged-file");
            EXPECT_EQ(refusal->message.icon, Icon::Warning);
            EXPECT_EQ(refusal->message.title, "System Update");
            EXPECT_EQ(refusal->message.button, "OK");
            EXPECT_TRUE(refusal->message.text.contains("damaged"));
            EXPECT_TRUE(refusal->message.text.contains("reinstall"));
            // A damaged file is fixed by reinstalling, so the message must not advise reconnecting
            // the DAC.
            EXPECT_FALSE(refusal->message.text.containsIgnoreCase("reconnect"));
        }
    }
    // The build's own programs ship an intact file.
    EXPECT_FALSE(SystemUpdateFlow::CheckShippedFile(original).has_value());
}

// A refusal needs all three: the computer on battery, a display device of the battery type, and a
// level below 10 %. 9.99 is refused while 10.0 is not, and an unknown status is never refused.
TEST(SystemUpdateFlow, OnlyABatteryBelowTheThresholdOnBatteryStopsAnUpdate)
{
    constexpr std::uint32_t battery = PowerStatus::kTypeBattery;
    const struct
    {
        const char* name;
        PowerStatus power;
        bool refused;
    } cases[] = {
        {"on battery at 5 %", PowerStatus::Told(true, battery, 5.0), true},
        {"on battery at 9.99 %", PowerStatus::Told(true, battery, 9.99), true},
        {"on battery at 10 %", PowerStatus::Told(true, battery, 10.0), false},
        {"on battery at 50 %", PowerStatus::Told(true, battery, 50.0), false},
        {"on mains at 5 %", PowerStatus::Told(false, battery, 5.0), false},
        {"on battery, the display device a UPS", PowerStatus::Told(true, 3, 5.0), false},
        {"on battery, no display device", PowerStatus::Told(true, 0, 0.0), false},
        {"not asked", PowerStatus::Unknown("no bus"), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto refusal = SystemUpdateFlow::CheckPower(c.power);
        ASSERT_EQ(refusal.has_value(), c.refused);
        if (refusal)
        {
            EXPECT_STREQ(refusal->reason, "low-battery");
            EXPECT_EQ(refusal->message.title, "System Update");
            EXPECT_EQ(refusal->message.button, "OK");
            EXPECT_TRUE(refusal->message.text.contains(" %, below 10 %."));
            // The advice is to plug in the computer, not to reconnect the DAC.
            EXPECT_TRUE(refusal->message.text.contains("connect the computer's power supply"));
            EXPECT_FALSE(refusal->message.text.containsIgnoreCase("reconnect"));
        }
    }
    // A level of 5.0 appears in the text as "5", without decimals.
    EXPECT_TRUE(SystemUpdateFlow::CheckPower(PowerStatus::Told(true, battery, 5.0))
                    ->message.text.contains("at 5 %"));
}
