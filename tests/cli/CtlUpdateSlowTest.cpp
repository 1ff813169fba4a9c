#include "CtlFixture.h"

#include "device/CZQDacControlSingleton.h"
#include "device/VavoduDriver.h"
#include "helpers/MessagePump.h"
#include "helpers/VirtualSleeper.h"
#include "platform/ScopedDefaultBackend.h"
#include "platform/Status.h"
#include "update/CSpiUpdate.h"
#include "update/SystemUpdateFlow.h"
#include "update/VsbFormat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <future>

namespace
{
const std::string kRetry = " Please reconnect VUXA USBDAC and retry again.";

std::string Failed(const char* step)
{
    return std::string(" Update failed (") + step + ").\n" + kRetry;
}

// The payload of the shipped system file.
std::vector<std::uint8_t> ShippedImage()
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE(SystemUpdateFlow::ShippedSystemFile().loadFileAsData(bytes));
    const auto* data = static_cast<const std::uint8_t*>(bytes.getData());
    if (bytes.getSize() != VsbFormat::FileSize)
        return {};
    return std::vector<std::uint8_t>(data + VsbFormat::HeaderSize, data + bytes.getSize());
}

bool IsUpdateMessage(const TranscriptLine& line)
{
    if (line.selector != 29 || !line.type || !line.byte)
        return false;
    return *line.type == 401 || (*line.type == 402 && (*line.byte == 122 || *line.byte == 80 ||
                                                       *line.byte == 126 || *line.byte == 113));
}

// The update messages the DAC accepted, in order, and how many were refused as another
// updater's.
struct UpdateTranscript
{
    std::vector<UpdateStep> accepted;
    int refused = 0;
};

UpdateTranscript ReadUpdate(const std::string& path)
{
    UpdateTranscript result;
    for (const TranscriptLine& line : ReadTranscript(path))
    {
        if (!IsUpdateMessage(line))
            continue;
        if (line.status == static_cast<std::uint32_t>(platform::kStatusExclusiveAccess))
            ++result.refused;
        else if (line.status == 0)
            result.accepted.push_back({*line.type, static_cast<std::uint8_t>(*line.byte)});
        else
            ADD_FAILURE() << "an update message failed with status " << line.status;
    }
    return result;
}

class CtlUpdateSlowTest : public CtlFixture
{
protected:
    std::string TempPath(const char* name) const
    {
        return m_runtime.getFile().getChildFile(name).getFullPathName().toStdString();
    }

    juce::var InfoJson()
    {
        const CtlProcess::Result result = CtlProcess::Run({"info", "--json"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return ParseJson(result.out);
    }

    void Replug()
    {
        Sim({"unplug"});
        Sim({"plug"});
    }

    // Refused at once while another program writes the DAC: the truth, never the advice to
    // reconnect it, and no promise of a write.
    static void ExpectRefusedForAnotherUpdater(const CtlProcess::Result& result)
    {
        EXPECT_EQ(result.exitCode, 4) << result.err;
        EXPECT_EQ(result.err, std::string(SystemUpdateFlow::AnotherUpdaterText) + "\n");
        EXPECT_FALSE(CtlFixture::Contains(result.err + result.out, "reconnect")) << result.err;
        EXPECT_FALSE(CtlFixture::Contains(result.out, "Do not unplug")) << result.out;
    }
};
} // namespace

TEST_F(CtlUpdateSlowTest, AFailedRunExitsOneWithTheWindowsTextAndKeepsTheOldFirmware)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> fault;
        std::string text;
    };
    const Case cases[] = {
        {"the DAC lost mid-transfer",
         {"fault", "unplug-after", "300"},
         Failed(CSpiUpdate::ErrorMessageUpdateProcess)},
        {"the DAC busy for good",
         {"fault", "busy", "51"},
         Failed(CSpiUpdate::ErrorMessageUpdateProcess)},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Sim({"plug"});
        Sim(test.fault);
        const CtlProcess::Result result = CtlProcess::Run({"update", "--yes"});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_TRUE(CtlFixture::Contains(result.err, test.text + "\n")) << result.err;
        EXPECT_FALSE(CtlFixture::Contains(result.out, "Please reconnect")) << result.out;
        EXPECT_FALSE(HasControlCharacters(result.out)) << result.out;
        EXPECT_FALSE(CtlFixture::Contains(SimStatus(), "committed")) << SimStatus();

        Sim({"fault", "clear"});
        m_service->Command({"unplug"}); // the DAC may have gone already
        Sim({"plug"});
        EXPECT_EQ(InfoJson()["dacs"][0]["firmware_version"].toString(), "1.0.4");
        Sim({"unplug"});
    }
}

TEST_F(CtlUpdateSlowTest, OneUpdaterAtATimeAndASignalLetsTheRunFinishWithTheWindowsSequence)
{
    const std::vector<std::uint8_t> image = ShippedImage();
    ASSERT_EQ(image.size(), 32768u);
    const std::vector<UpdateStep> expected = UpdateSequence(image);
    Sim({"plug"});

    // 1. The window's engine in this process, held after its ready command: an update
    // through the program meanwhile is refused at its first step, and the engine's run is
    // untouched.
    const std::string engineTranscript = TempPath("engine.jsonl");
    {
        Sim({"transcript", engineTranscript});
        auto backend = std::make_shared<ipc::ServiceBackend>(TestBackendOptions(m_endpoint));
        const platform::ScopedDefaultBackend installed(backend);
        auto pollSleeper = std::make_shared<VirtualSleeper>();
        pollSleeper->SetGated(true);
        CZQDacControlSingleton::SetSleeper(pollSleeper);
        ASSERT_NE(CZQDacControlSingleton::GetInstance(), nullptr);
        ASSERT_TRUE(PumpMessagesUntil(
            [] { return VavoduDriver::GetVavoduDriver()->mDeviceList.GetCount() == 1; }));
        auto updateSleeper = std::make_shared<VirtualSleeper>();
        updateSleeper->SetGated(true);
        CSpiUpdate* const engine = CSpiUpdate::GetInstance();
        engine->SetSleeper(updateSleeper);
        auto run = std::async(std::launch::async, [engine]
                              { engine->updateSystem(SystemUpdateFlow::ShippedSystemFile()); });
        ASSERT_TRUE(updateSleeper->WaitUntilSleeping(30000));

        const CtlProcess::Result second = CtlProcess::Run({"update", "--yes"});
        ExpectRefusedForAnotherUpdater(second);

        EXPECT_TRUE(CtlFixture::Contains(SimStatus(), "  grant     held by connection "))
            << SimStatus();
        // info tells who writes the DAC.
        const CtlProcess::Result info = CtlProcess::Run({"info", "--json"});
        EXPECT_EQ(info.exitCode, 0) << info.err;
        ASSERT_TRUE(nlohmann::json::accept(info.out)) << info.out;
        const nlohmann::json held = nlohmann::json::parse(info.out)["dacs"][0];
        EXPECT_EQ(held["update_running"], true) << info.out;
        EXPECT_EQ(held["update_holder"], "another-program") << info.out;
        EXPECT_EQ(held["awaiting_replug"], false) << info.out;
        EXPECT_TRUE(CtlFixture::Contains(CtlProcess::Run({"info"}).out,
                                         "  Update:           running, by another program"));

        updateSleeper->Release();
        ASSERT_TRUE(PumpMessagesUntil(
            [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            300000));
        run.get();
        EXPECT_EQ(engine->m_strErrorMessage.toStdString(), "");
        pollSleeper->Release();
        CZQDacControlSingleton::DestroyInstance();
        CZQDacControlSingleton::SetSleeper(nullptr);
        CSpiUpdate::DestroyInstance();
        backend->Stop();
        Sim({"transcript", "off"});
    }
    EXPECT_TRUE(CtlFixture::Contains(SimStatus(), "update    committed")) << SimStatus();
    EXPECT_TRUE(CtlFixture::Contains(SimStatus(), "  grant     none\n")) << SimStatus();
    // The refused program sent no update message at all: the driver refused none.
    const UpdateTranscript byEngine = ReadUpdate(engineTranscript);
    EXPECT_EQ(byEngine.refused, 0);
    ASSERT_EQ(byEngine.accepted.size(), expected.size());
    EXPECT_TRUE(byEngine.accepted == expected);

    // 2. Through the program, paced for real; a second program run meanwhile is refused, and
    // signals only make the first say that the update finishes first.
    Replug();
    const std::string programTranscript = TempPath("program.jsonl");
    Sim({"transcript", programTranscript});
    // The DAC runs the file's version now: the program writes it again only when asked to.
    CtlProcess first({"update", "--yes", "--allow-reinstall"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.ReadUntil([](const std::string& out)
                                { return CtlFixture::Contains(out, "update: 10 % written\n"); }))
        << first.Out() << first.Err();

    const CtlProcess::Result second = CtlProcess::Run({"update", "--yes", "--allow-reinstall"});
    ExpectRefusedForAnotherUpdater(second);
    // The refused one ended while the first still writes.
    EXPECT_FALSE(first.HasExited());
    EXPECT_FALSE(CtlFixture::Contains(SimStatus(), "committed"));

    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        EXPECT_TRUE(first.Signal(signal));
    const CtlProcess::Result result = first.Wait();
    Sim({"transcript", "off"});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(CtlFixture::Contains(result.err, "the update will finish first")) << result.err;
    EXPECT_TRUE(
        CtlFixture::Contains(result.out, "System Update Finished\nPlease reconnect VUXA USBDAC.\n"))
        << result.out;
    // Not a terminal: plain lines, one per 10 %, nothing that moves a cursor.
    EXPECT_FALSE(HasControlCharacters(result.out)) << result.out;
    int tenths = 0;
    for (const std::string& line : Lines(result.out))
    {
        if (line.rfind("update: ", 0) == 0)
        {
            EXPECT_EQ(line, "update: " + std::to_string(++tenths * 10) + " % written");
        }
    }
    EXPECT_EQ(tenths, 10) << result.out;
    EXPECT_TRUE(CtlFixture::Contains(SimStatus(), "update    committed")) << SimStatus();

    // The driver saw from the program exactly what it saw from the window's engine.
    const UpdateTranscript byProgram = ReadUpdate(programTranscript);
    EXPECT_EQ(byProgram.refused, 0);
    ASSERT_EQ(byProgram.accepted.size(), byEngine.accepted.size());
    EXPECT_TRUE(byProgram.accepted == byEngine.accepted);

    // Until it is plugged in again the DAC answers 0xFF, which info explains.
    const CtlProcess::Result waiting = CtlProcess::Run({"info", "--json"});
    ASSERT_TRUE(nlohmann::json::accept(waiting.out)) << waiting.out;
    const nlohmann::json replug = nlohmann::json::parse(waiting.out)["dacs"][0];
    EXPECT_EQ(replug["firmware_version"], "-.-.-");
    EXPECT_EQ(replug["awaiting_replug"], true);
    EXPECT_EQ(replug["update_running"], false);
    EXPECT_TRUE(replug["update_holder"].is_null());
    EXPECT_TRUE(CtlFixture::Contains(
        CtlProcess::Run({"info"}).out,
        "Firmware version: -.-.- (new firmware is written; reconnect the DAC to run it)"));

    // Plugged in again, the DAC runs the new firmware, which the shipped file matches.
    Replug();
    const juce::var dac = InfoJson()["dacs"][0];
    EXPECT_EQ(dac["firmware_version"].toString(), "1.0.5");
    EXPECT_FALSE(static_cast<bool>(dac["update_available"]));
}
