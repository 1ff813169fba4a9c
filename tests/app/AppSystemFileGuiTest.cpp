// The real updater, out of process, started from a copy of the build's programs whose shipped
// system file the test has altered; the simulator service's transcript shows what reached the
// DAC.
#include "AppProcessFixture.h"
#include "ProductInfo.h"
#include "app/Application.h"
#include "helpers/ServiceFixture.h"
#include "update/VsbFormat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
class AppSystemFile : public AppProcessFixture
{
protected:
    // Copies the updater and its resources into the test's work folder and starts the copy
    // from there; returns the copy's system file, for the test to alter first.
    juce::File CopyPrograms()
    {
        const juce::File folder = m_work->getFile().getChildFile("programs");
        EXPECT_TRUE(folder.createDirectory());
        const juce::File updater = folder.getChildFile("vuxa-zp33-updater");
        EXPECT_TRUE(m_updaterFile.copyFileTo(updater));
        EXPECT_TRUE(updater.setExecutePermission(true));
        EXPECT_TRUE(BinFolder()
                        .getChildFile("Resources")
                        .copyDirectoryTo(folder.getChildFile("Resources")));
        m_updaterFile = updater;
        return folder.getChildFile("Resources").getChildFile(ProductInfo::kSystemFileName);
    }

    // Clicks Update until a window with this title shows (the first click may come before the
    // window handles events); false when none came.
    bool ClickUpdateUntil(const juce::String& title)
    {
        const auto centre = UpdateButtonCentre();
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            RunCommand({"xdotool", "mousemove", juce::String(centre.x), juce::String(centre.y),
                        "click", "1"});
            if (WaitFor([&] { return WindowId(title).has_value(); }, 3000))
                return true;
        }
        return false;
    }

    std::string StartTranscript()
    {
        const std::string path = m_work->getFile().getFullPathName().toStdString() + "/calls.jsonl";
        EXPECT_TRUE(Simulator({"transcript", juce::String(path)}).has_value());
        return path;
    }
};
} // namespace

// A FIFO in place of the system file: the update ends with the engine's box, which the user
// can close, and a quit signal ends the program.
TEST_F(AppSystemFile, AFifoSystemFileGivesTheEnginesBoxAndTheProgramStillQuits)
{
    const juce::File systemFile = CopyPrograms();
    ASSERT_TRUE(systemFile.deleteFile());
    ASSERT_EQ(::mkfifo(systemFile.getFullPathName().toRawUTF8(), 0600), 0);
    const std::string transcript = StartTranscript();
    StartUpdater();

    ASSERT_TRUE(ClickUpdateUntil("Error"))
        << "no box; windows: " << RunCommand({"xwininfo", "-root", "-tree"}).value_or("?");
    ASSERT_TRUE(m_app->Signal(SIGTERM));
    const std::optional<int> status = m_app->WaitForExit(20000);
    ASSERT_TRUE(status.has_value()) << "the updater did not quit on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    Simulator({"transcript", "off"});
    EXPECT_EQ(UpdateMessagesIn(transcript), 0);
}

// The shipped file with one payload byte flipped passes every check of its header: the box
// that says it is damaged comes before any update message, and Return closes it.
TEST_F(AppSystemFile, ADamagedShippedFileIsRefusedInABoxBeforeAnyUpdateMessage)
{
    const juce::File systemFile = CopyPrograms();
    juce::MemoryBlock bytes;
    ASSERT_TRUE(systemFile.loadFileAsData(bytes));
    ASSERT_EQ(bytes.getSize(), VsbFormat::FileSize);
    static_cast<unsigned char*>(bytes.getData())[VsbFormat::HeaderSize + 20000] ^= 0x80;
    ASSERT_TRUE(systemFile.replaceWithData(bytes.getData(), bytes.getSize()));
    const std::string transcript = StartTranscript();
    StartUpdater();

    ASSERT_TRUE(ClickUpdateUntil("System Update"));
    const auto box = WindowBounds("System Update");
    ASSERT_TRUE(box.has_value());
    PressKeys("System Update", {"Return"});
    EXPECT_TRUE(WaitFor([this] { return !WindowId("System Update").has_value(); }))
        << "the box did not close on Return";
    Simulator({"transcript", "off"});
    EXPECT_EQ(UpdateMessagesIn(transcript), 0);
    EXPECT_EQ(UpdateLine(), "none");
}
