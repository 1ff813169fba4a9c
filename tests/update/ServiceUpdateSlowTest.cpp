#include "helpers/MessagePump.h"
#include "helpers/ServiceFixture.h"

#include "device/CZQDacControlSingleton.h"
#include "device/VavoduDriver.h"
#include "helpers/VirtualSleeper.h"
#include "platform/ScopedDefaultBackend.h"
#include "support/ResourceFolder.h"
#include "update/CSpiUpdate.h"
#include "update/VsbFormat.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <future>

using namespace platform;
using namespace ipc;

namespace
{
std::size_t AppDacCount()
{
    return VavoduDriver::GetVavoduDriver()->mDeviceList.GetCount();
}

std::string Composed(const char* step)
{
    return std::string(" ") + CSpiUpdate::ErrorMessageUpdateFailed + " (" + step + ").\n";
}

// The engine and the DAC control as the application has them, on a service process that the
// test starts on its own endpoint. The control's polling is held after its first poll, so the
// DAC sees the engine's calls alone.
class ServiceUpdateSlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_process.Started());
        ASSERT_EQ(m_process.Command({"plug"}), 0);
        m_pollSleeper->SetGated(true);
        CZQDacControlSingleton::SetSleeper(m_pollSleeper);
        ASSERT_NE(CZQDacControlSingleton::GetInstance(), nullptr);
        ASSERT_TRUE(
            PumpMessagesUntil([this] { return m_pollSleeper->WaitUntilSleeping(0); }, 30000));
        ASSERT_TRUE(PumpMessagesUntil([] { return AppDacCount() == 1; }, 30000));
        m_engine = CSpiUpdate::GetInstance();
        m_engine->SetSleeper(m_updateSleeper);
    }

    void TearDown() override
    {
        m_pollSleeper->Release();
        CZQDacControlSingleton::DestroyInstance();
        CZQDacControlSingleton::SetSleeper(nullptr);
        CSpiUpdate::DestroyInstance();
        m_backend->Stop();
    }

    // Starts a run on a worker thread, as the application's updater does.
    std::future<void> StartUpdate(const juce::File& file)
    {
        return std::async(std::launch::async, [this, file] { m_engine->updateSystem(file); });
    }

    static bool Finished(const std::future<void>& run)
    {
        return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    static juce::File ShippedSystemFile()
    {
        return ResourceFolder::get().getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb");
    }

    TempEndpoint m_temp;
    ServiceEndpoint m_endpoint = m_temp.Endpoint();
    ServiceProcess m_process{m_endpoint};
    std::shared_ptr<ServiceBackend> m_backend =
        std::make_shared<ServiceBackend>(TestBackendOptions(m_endpoint));
    ScopedDefaultBackend m_installed{m_backend};
    std::shared_ptr<VirtualSleeper> m_pollSleeper = std::make_shared<VirtualSleeper>();
    std::shared_ptr<VirtualSleeper> m_updateSleeper = std::make_shared<VirtualSleeper>();
    CSpiUpdate* m_engine = nullptr;
};
} // namespace

TEST_F(ServiceUpdateSlowTest, TheEngineUpdatesTheDacWithTheShippedFileThroughTheService)
{
    const juce::File file = ShippedSystemFile();
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
    ASSERT_EQ(bytes.getSize(), VsbFormat::FileSize);
    const auto* data = static_cast<const std::uint8_t*>(bytes.getData());
    const std::vector<std::uint8_t> image(data + VsbFormat::HeaderSize, data + bytes.getSize());

    const std::string transcript = m_temp.Root() + "/update.jsonl";
    ASSERT_EQ(m_process.Command({"transcript", transcript}), 0);
    auto run = StartUpdate(file);
    ASSERT_TRUE(PumpMessagesUntil([&] { return Finished(run); }, 300000));
    run.get();
    ASSERT_EQ(m_process.Command({"transcript", "off"}), 0);

    EXPECT_EQ(m_engine->m_strErrorMessage.toStdString(), "");
    EXPECT_EQ(m_engine->m_dProgress.load(), 1.0);

    // With the polling held, the transcript is the update alone: every call a custom message
    // to the one DAC, in the exact order, each accepted, every command answered 1.
    std::vector<UpdateStep> seen;
    unsigned long long lastTime = 0;
    for (const TranscriptLine& line : ReadTranscript(transcript))
    {
        EXPECT_EQ(line.serial, "ZP33-000001");
        EXPECT_EQ(line.selector, 29u);
        EXPECT_EQ(line.status, 0u);
        EXPECT_GE(line.timeUs, lastTime);
        lastTime = line.timeUs;
        if (!line.type || !line.byte)
        {
            ADD_FAILURE() << "a call without a custom message, selector " << line.selector;
            continue;
        }
        if (*line.type == 402)
        {
            EXPECT_EQ(line.reply, 1u) << "command " << *line.byte << " at " << seen.size();
        }
        seen.push_back({*line.type, static_cast<std::uint8_t>(*line.byte)});
    }
    const std::vector<UpdateStep> expected = UpdateSequence(image);
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(seen == expected);

    std::string status;
    ASSERT_EQ(m_process.Command({"status"}, &status), 0);
    EXPECT_NE(status.find("update    committed"), std::string::npos) << status;
    EXPECT_NE(status.find("firmware  1.0.4 (0x14), answers 0xFF"), std::string::npos) << status;
    ASSERT_EQ(m_process.Command({"unplug"}), 0);
    ASSERT_EQ(m_process.Command({"plug"}), 0);
    ASSERT_EQ(m_process.Command({"status"}, &status), 0);
    EXPECT_NE(status.find("firmware  1.0.5 (0x15), answers 0x15"), std::string::npos) << status;
}

TEST_F(ServiceUpdateSlowTest, AServiceKilledDuringTheUpdateFailsItAndTerminatesTheDac)
{
    auto run = StartUpdate(ShippedSystemFile());
    ASSERT_TRUE(PumpMessagesUntil(
        [&] { return m_engine->m_dProgress.load() >= 0.25 || Finished(run); }, 300000));
    ASSERT_FALSE(Finished(run)) << m_engine->m_strErrorMessage;
    m_process.Kill();

    // The next status poll gets no answer: the run ends at once in the block transfer.
    ASSERT_TRUE(PumpMessagesUntil([&] { return Finished(run); }, 60000));
    run.get();
    EXPECT_EQ(m_engine->m_strErrorMessage.toStdString(),
              Composed(CSpiUpdate::ErrorMessageUpdateProcess));
    EXPECT_GE(m_engine->m_dProgress.load(), 0.25);
    EXPECT_LT(m_engine->m_dProgress.load(), 1.0);
    EXPECT_EQ(m_updateSleeper->Pauses().back(), 2000);

    // The terminate notice reaches the app on its message thread: the DAC is gone there and
    // its commands come back neutral.
    ASSERT_TRUE(PumpMessagesUntil([] { return AppDacCount() == 0; }, 30000));
    EXPECT_EQ(CZQDacControlSingleton::GetInstance()->GetFirmwareVersion(), 0);

    // Another run finds no DAC and fails at its first step.
    run = StartUpdate(ShippedSystemFile());
    ASSERT_TRUE(PumpMessagesUntil([&] { return Finished(run); }, 60000));
    run.get();
    EXPECT_EQ(m_engine->m_strErrorMessage.toStdString(),
              Composed(CSpiUpdate::ErrorMessageSystemUpdateReady));
}
