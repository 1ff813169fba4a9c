// Two clients of one service over its real socket, the way the window and the command-line
// tool meet it: the engine's discovery through the driver-service layer of this process, and a
// second session driven on its own backend. Both hold, call and release the same DAC while it
// is plugged and unplugged, round after round.

#include "helpers/MessagePump.h"
#include "helpers/ServiceFixture.h"

#include "platform/ScopedDefaultBackend.h"
#include "protocol/DacProtocol.h"
#include "sim/FirmwareImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace platform;
using namespace ipc;

namespace
{
constexpr int kSharedDacRounds = 400;

// The second session: what the command-line tool does with the DAC, on its own backend.
class ToolSession
{
public:
    explicit ToolSession(const ServiceEndpoint& endpoint)
        : m_backend(std::make_shared<ServiceBackend>(TestBackendOptions(endpoint)))
    {
    }
    ~ToolSession() { m_backend->Stop(); }

    // Finds the DAC, walks up to its USB device, opens it and reads its status. Everything it
    // was handed stays held until Release.
    bool Take()
    {
        const MatchServicesReply matched =
            m_backend->MatchServices({sim::SimKernel::kServiceClass});
        if (matched.status != kStatusSuccess || matched.services.size() != 1)
            return false;
        m_entries = matched.services;
        for (int level = 0; level < 3; ++level)
        {
            const ParentReply parent = m_backend->GetParentEntry({m_entries.back(), "IOService"});
            if (parent.status != kStatusSuccess)
                return false;
            m_entries.push_back(parent.parent);
        }
        const OpenServiceReply opened =
            m_backend->OpenService({matched.services[0], protocol::kUserClientType});
        if (opened.status != kStatusSuccess)
            return false;
        m_connection = opened.connection;
        return Status() == kStatusSuccess && Serial().has_value();
    }

    platform::Status Status() const
    {
        CallMethodRequest request;
        request.connection = m_connection;
        request.selector = 6;
        request.structureOutputCapacity = 16;
        return m_backend->CallMethod(request).status;
    }

    std::optional<std::string> Serial() const
    {
        const PropertyReply reply =
            m_backend->GetProperty({m_entries.back(), protocol::kPropertySerialNumber});
        if (!reply.value)
            return std::nullopt;
        return reply.value->GetText();
    }

    void Release()
    {
        if (m_connection != 0)
            m_backend->CloseConnection({m_connection});
        m_connection = 0;
        for (const BackendId entry : m_entries)
            m_backend->ReleaseEntry({entry});
        m_entries.clear();
    }

private:
    std::shared_ptr<ServiceBackend> m_backend;
    std::vector<BackendId> m_entries; // the service first, its USB device last
    BackendId m_connection = 0;
};

// The engine's hold on the DAC: the published service open, and its USB device entry.
class EngineHold
{
public:
    explicit EngineHold(DacWatcher& watcher) : m_watcher(watcher) {}
    ~EngineHold() { Release(); }

    bool Take(ObjectHandle service)
    {
        if (m_watcher.Open(service) != kStatusSuccess)
            return false;
        ObjectHandle entry = service;
        for (int level = 0; level < 3; ++level)
        {
            ObjectHandle parent = 0;
            if (RegistryEntryGetParentEntry(entry, "IOService", &parent) != kStatusSuccess)
                return false;
            m_parents.push_back(parent);
            entry = parent;
        }
        std::uint32_t status = 0;
        std::uint32_t rate = 0;
        return m_watcher.GetStatusInfo(status, rate) == kStatusSuccess && Serial().has_value();
    }

    std::optional<std::string> Serial() const
    {
        if (m_parents.empty())
            return std::nullopt;
        const std::unique_ptr<PropertyValue> value =
            RegistryEntryCreateProperty(m_parents.back(), protocol::kPropertySerialNumber);
        if (value == nullptr)
            return std::nullopt;
        return value->GetText();
    }

    void Release()
    {
        m_watcher.Close();
        for (const ObjectHandle parent : m_parents)
            ObjectRelease(parent);
        m_parents.clear();
    }

private:
    DacWatcher& m_watcher;
    std::vector<ObjectHandle> m_parents; // up to the USB device, last
};

// Sends the update's steps one by one; the index of the first that fails, or -1.
long RunSharedDacUpdate(const DacWatcher& watcher, const std::vector<UpdateStep>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        std::uint8_t reply = 0;
        if (watcher.Custom(steps[i].type, steps[i].byte, &reply) != kStatusSuccess ||
            (steps[i].type == 402 && reply != 1))
            return static_cast<long>(i);
    }
    return -1;
}
} // namespace

TEST(ServiceSessionsSlowTest, TwoClientsSharingADacThroughPlugsAndUnplugsLeaveNothingBehind)
{
    TempEndpoint temp;
    const ServiceEndpoint endpoint = temp.Endpoint();
    InProcessService service(endpoint);
    sim::DacConfig config;
    config.serial = "ZP33-000042";
    const sim::DacId dac = service.kernel->PlugNew(config);

    auto engineBackend = std::make_shared<ServiceBackend>(TestBackendOptions(endpoint));
    {
        ScopedDefaultBackend installed(engineBackend);
        DacWatcher watcher;
        ToolSession tool(endpoint);
        EngineHold engine(watcher);
        ASSERT_TRUE(watcher.WaitForPublished(1));
        for (int round = 0; round < kSharedDacRounds; ++round)
        {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_TRUE(engine.Take(watcher.Published().back()));
            ASSERT_TRUE(tool.Take());

            ASSERT_TRUE(service.kernel->Unplug(dac));
            ASSERT_TRUE(watcher.WaitForTerminated(static_cast<std::size_t>(round) + 1));
            EXPECT_EQ(tool.Status(), kStatusNoDevice);
            // Whichever lets go first, the other still reads the unplugged DAC's entry.
            if (round % 2 == 0)
            {
                tool.Release();
                EXPECT_EQ(engine.Serial(), config.serial);
                engine.Release();
            }
            else
            {
                engine.Release();
                EXPECT_EQ(tool.Serial(), config.serial);
                tool.Release();
            }
            ASSERT_TRUE(service.kernel->Plug(dac));
            ASSERT_TRUE(watcher.WaitForPublished(static_cast<std::size_t>(round) + 2));
        }
    }
    engineBackend->Stop();

    // Both clients have gone: the service ends their sessions as their sockets close.
    EXPECT_TRUE(PumpMessagesUntil(
        [&]
        { return service.service->SessionCount() == 0 && service.service->ClientCount() == 0; }));
    EXPECT_EQ(service.service->PendingNoticeCount(), 0u);
    EXPECT_EQ(service.service->HeldEntryCount(), 0u);
    const sim::SimKernel::HeldObjects held = service.kernel->GetHeldObjects();
    EXPECT_EQ(held.registrations, 0u);
    EXPECT_EQ(held.ports, 0u);
    EXPECT_EQ(held.connections, 0u);
    EXPECT_EQ(service.kernel->GetStatus(dac)->openConnections, 0);

    // A fresh session still updates the DAC, which runs the new image once plugged again.
    const std::vector<std::uint8_t> image = sim::MakeFirmwareImage(0x15, 3);
    {
        auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(endpoint));
        ScopedDefaultBackend installed(backend);
        DacWatcher watcher;
        ASSERT_TRUE(watcher.WaitForPublished(1));
        ASSERT_EQ(watcher.Open(watcher.Published()[0]), kStatusSuccess);
        EXPECT_EQ(RunSharedDacUpdate(watcher, UpdateSequence(image)), -1);
        watcher.Close();
        backend->Stop();
    }
    ASSERT_TRUE(service.kernel->Unplug(dac));
    ASSERT_TRUE(service.kernel->Plug(dac));
    EXPECT_EQ(service.kernel->GetFirmwareImage(dac), image);
}
