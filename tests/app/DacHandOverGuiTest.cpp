// The application's window with two DACs served by a simulator service of the test's own, as
// the installed updater meets them: the DAC control reaches the fixture's kernel through the
// service's socket, and what the window shows is read from its labels.
#include "AppFixture.h"
#include "ModalAnswerer.h"
#include "helpers/MessagePump.h"
#include "helpers/ServiceFixture.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "device/CZQDacControlSingleton.h"
#include "device/VavoduDriver.h"
#include "ipc/ServiceBackend.h"
#include "platform/ScopedDefaultBackend.h"
#include "simservice/SimService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

class DacHandOverTest : public AppFixture
{
protected:
    // Children by creation order: the Driver Info panel in the window's content, its
    // firmware and driver version labels, and the streaming state box.
    static constexpr int PanelIndex = 0;
    static constexpr int StateBoxIndex = 2;
    static constexpr int FirmwareLabelIndex = 3;
    static constexpr int DriverLabelIndex = 4;

    void SetUp() override
    {
        AppFixture::SetUp();
        sim::SimService::Options options;
        options.endpoint = m_endpoint.Endpoint();
        m_service = std::make_unique<sim::SimService>(kernel, options);
        const platform::Expected<void> started = m_service->Start();
        ASSERT_TRUE(started) << started.error().text;
        m_serviceBackend =
            std::make_shared<ipc::ServiceBackend>(TestBackendOptions(m_endpoint.Endpoint()));
        ASSERT_TRUE(m_serviceBackend->IsConnected());
        m_installed = std::make_unique<platform::ScopedDefaultBackend>(m_serviceBackend);
    }

    void TearDown() override
    {
        // The window and the DAC control go while the service they talk to still runs.
        window = nullptr;
        pollSleeper->Release();
        CZQDacControlSingleton::DestroyInstance();
        m_installed = nullptr;
        if (m_serviceBackend != nullptr)
            m_serviceBackend->Stop();
        m_serviceBackend = nullptr;
        m_service = nullptr;
        AppFixture::TearDown();
    }

    juce::String Shown(int label)
    {
        auto& content = *window->getContentComponent();
        return Child<juce::Label>(Child<juce::Component>(content, PanelIndex), label).getText();
    }
    juce::String StateShown()
    {
        return Child<juce::TextEditor>(*window->getContentComponent(), StateBoxIndex).getText();
    }

    // Waits until the driver's notices about a plug or unplug have arrived through the
    // service and been handled on the message thread.
    static void AwaitDacCount(std::size_t count)
    {
        ASSERT_TRUE(PumpMessagesUntil(
            [count] { return VavoduDriver::GetVavoduDriver()->mDeviceList.GetCount() == count; }));
    }

    ModalAnswerer answerer;
    std::unique_ptr<MainWindow> window;

private:
    TempEndpoint m_endpoint;
    std::unique_ptr<sim::SimService> m_service;
    std::shared_ptr<ipc::ServiceBackend> m_serviceBackend;
    std::unique_ptr<platform::ScopedDefaultBackend> m_installed;
};

// A DAC in use that goes hands over to the other, and the window shows the other's firmware
// at the next poll, though both DACs stream alike (the same state, rate and driver).
TEST_F(DacHandOverTest, TheWindowShowsTheDacInUseAfterAHandOver)
{
    sim::DacConfig a;
    a.serial = "ZP33-A";
    a.firmwareVersion = 0x13;
    sim::DacConfig b;
    b.serial = "ZP33-B";
    b.firmwareVersion = 0x12;
    const auto dacA = kernel->PlugNew(a);
    const auto dacB = kernel->PlugNew(b);
    window = std::make_unique<MainWindow>();
    SettlePolling();
    EXPECT_EQ(Shown(FirmwareLabelIndex), "1.0.2");
    EXPECT_EQ(Shown(DriverLabelIndex), "1.0.4");
    EXPECT_EQ(StateShown(), "Stopped");

    const struct
    {
        const char* step;
        std::function<void()> change;
        std::size_t dacs;
        juce::String firmware;
    } steps[] = {
        {"B, in use, is unplugged: A takes over", [&] { kernel->Unplug(dacB); }, 1, "1.0.3"},
        {"B is plugged in again and takes over", [&] { kernel->Plug(dacB); }, 2, "1.0.2"},
        {"A, not in use, is unplugged", [&] { kernel->Unplug(dacA); }, 1, "1.0.2"},
        {"A is plugged in again and takes over", [&] { kernel->Plug(dacA); }, 2, "1.0.3"},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.step);
        s.change();
        AwaitDacCount(s.dacs);
        Poll();
        EXPECT_EQ(Shown(FirmwareLabelIndex), s.firmware);
        EXPECT_EQ(Shown(DriverLabelIndex), "1.0.4");
        EXPECT_EQ(StateShown(), "Stopped");
    }
    EXPECT_TRUE(answerer.boxes().empty());
}
