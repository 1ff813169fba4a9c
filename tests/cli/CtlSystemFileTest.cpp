// vuxa-zp33ctl update and the system file it is given, out of process: the real program
// against a simulator service in this process, whose DACs and calls the test controls.
#include "CtlProcess.h"
#include "helpers/PrivateRuntime.h"
#include "helpers/ServiceFixture.h"
#include "helpers/TempFolder.h"
#include "protocol/DacProtocol.h"
#include "update/UpdateHistory.h"
#include "update/UpdateJournal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace
{
// Opens a connection of its own to the plugged DAC, straight on the kernel, and sends the
// ready command from it: another updater holds the DAC from then on.
bool RivalTakesTheDac(sim::SimKernel& kernel)
{
    const platform::MatchServicesReply services =
        kernel.MatchServices({sim::SimKernel::kServiceClass});
    if (services.services.empty())
        return false;
    platform::OpenServiceRequest open;
    open.service = services.services.front();
    open.type = protocol::kUserClientType;
    const platform::OpenServiceReply opened = kernel.OpenService(open);
    if (opened.status != platform::kStatusSuccess)
        return false;
    platform::CallMethodRequest ready;
    ready.connection = opened.connection;
    ready.selector = protocol::kSelectorCustomCommand;
    ready.structureInput.assign(protocol::kMessageSize, 0);
    std::memcpy(ready.structureInput.data(), &protocol::kMessageCommand, 4);
    ready.structureInput[protocol::kMessageTypeSize] = protocol::kCommandUpdateReady;
    ready.structureOutputCapacity = protocol::kMessageSize;
    const platform::CallMethodReply reply = kernel.CallMethod(ready);
    return reply.status == platform::kStatusSuccess &&
           reply.structureOutput.at(protocol::kMessageTypeSize) == protocol::kAnswerAccepted;
}

class CtlSystemFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.IsValid());
        ASSERT_TRUE(m_folder.IsValid());
        m_service = std::make_unique<InProcessService>(ipc::ServiceEndpoint::ForCurrentUser());
        // The kernel's clock stands still: a grant another connection takes never lapses.
        m_service->kernel->SetClock([] { return std::uint64_t{0}; });
    }

    // The newest run the journal tells of.
    static std::optional<UpdateHistory::Run> NewestRun()
    {
        const UpdateHistory history = UpdateHistory::Read(UpdateJournal::ForCurrentUser());
        if (history.Runs().empty())
            return std::nullopt;
        return history.Runs().front();
    }

    PrivateRuntime m_runtime;
    TempFolder m_folder{"vuxa-file-test"};
    std::unique_ptr<InProcessService> m_service;
};
} // namespace

// A FIFO for a system file: nothing opens it for writing, so an open that waits for a writer
// never returns. Each refusal that goes into the journal ends at once all the same, and its
// record names no SHA-256.
TEST_F(CtlSystemFileTest, AFifoFileEndsEveryJournaledRefusalAtOnce)
{
    const std::string fifo = m_folder.Path() + "/system.vsb";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);

    struct Case
    {
        const char* name;
        std::uint8_t firmware;
        bool rival;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"the DAC awaits its re-plug", protocol::kFirmwareRebooting, false,
         "VUXA USBDAC has new firmware that runs once it is plugged in again.", "awaiting-replug"},
        {"another program updates the DAC", 0x14, true, "Another program is updating VUXA USBDAC.",
         "another-updater"},
    };
    sim::DacId previous = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        if (previous != 0)
            m_service->kernel->Unplug(previous);
        sim::DacConfig config;
        config.firmwareVersion = test.firmware;
        previous = m_service->kernel->PlugNew(config);
        if (test.rival)
        {
            ASSERT_TRUE(RivalTakesTheDac(*m_service->kernel));
        }

        CtlProcess updater({"update", "--yes", "--json", "--file", fifo});
        ASSERT_TRUE(updater.Started());
        // A hang is a failure: the guard kills the program long before the test's own limit.
        const CtlProcess::Result result = updater.Wait(30000);
        EXPECT_EQ(result.exitCode, 4) << result.err;
        EXPECT_NE(result.err.find(test.text), std::string::npos) << result.err;
        EXPECT_NE(result.out.find(std::string("\"reason\":\"") + test.reason + "\""),
                  std::string::npos)
            << result.out;

        const std::optional<UpdateHistory::Run> run = NewestRun();
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->outcome, UpdateHistory::Outcome::Refused);
        EXPECT_EQ(run->First().systemFilePath, fifo);
        EXPECT_FALSE(run->First().systemFileSha256.has_value());
    }
}
