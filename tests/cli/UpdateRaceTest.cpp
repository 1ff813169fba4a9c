#include "InProcessCtl.h"
#include "cli/CtlArguments.h"
#include "cli/UpdateCommand.h"
#include "device/CZQDacControlSingleton.h"
#include "helpers/MessagePump.h"
#include "helpers/RivalUpdater.h"
#include "platform/Status.h"
#include "protocol/DacProtocol.h"
#include "sim/SimKernel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <sstream>

namespace
{
using UpdateRaceTest = InProcessCtl;
} // namespace

TEST_F(UpdateRaceTest, AnUpdaterThatTakesTheDacAfterTheCheckGetsTheTruthNotTheReconnectAdvice)
{
    // The holder check passes (nobody holds the DAC); then, just before this program's ready
    // command reaches the driver, another connection takes the DAC.
    std::atomic<int> rivalStatus{-1};
    std::atomic<bool> rivalDone{false};
    m_kernel->SetCallHook(
        [this, &rivalStatus, &rivalDone](const sim::CallContext& call)
        {
            if (call.messageType != protocol::kMessageCommand ||
                call.bodyByte0 != protocol::kCommandUpdateReady || rivalDone.exchange(true))
                return;
            rivalStatus = RivalTakesTheDac(*m_kernel);
        });

    CtlArguments::Command command;
    command.kind = CtlArguments::Kind::Update;
    command.yes = true;
    command.json = true;
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    const int exitCode =
        UpdateCommand(*CZQDacControlSingleton::GetInstance(), out, err, in).Run(command);

    EXPECT_EQ(rivalStatus.load(), platform::kStatusSuccess);
    EXPECT_EQ(exitCode, 4) << err.str();
    const std::string another = "Another program is updating VUXA USBDAC. Please wait until it "
                                "has finished and keep VUXA USBDAC connected.\n";
    EXPECT_NE(err.str().find(another), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("reconnect"), std::string::npos) << err.str();

    // Standard output is JSON lines alone: the start, then the result of a refusal.
    std::istringstream lines(out.str());
    std::string line;
    nlohmann::json last;
    int count = 0;
    while (std::getline(lines, line))
    {
        ASSERT_TRUE(nlohmann::json::accept(line)) << line;
        last = nlohmann::json::parse(line);
        ++count;
    }
    ASSERT_GE(count, 2) << out.str();
    EXPECT_EQ(last["event"], "result");
    EXPECT_EQ(last["outcome"], "refused");
    EXPECT_EQ(last["reason"], "another-updater");
    EXPECT_EQ(last["written"], false);
    EXPECT_EQ(last["exit_code"], 4);
    EXPECT_EQ(last["message"], another.substr(0, another.size() - 1));

    // The driver kept this program's ready from the DAC; nothing of it followed.
    int readies = 0;
    int refused = 0;
    for (const sim::CallRecord& record : m_kernel->GetCallLog())
    {
        if (record.messageType != protocol::kMessageCommand)
            continue;
        if (record.bodyByte0 == protocol::kCommandUpdateReady)
            ++readies;
        if (record.status == platform::kStatusExclusiveAccess)
            ++refused;
        EXPECT_NE(record.bodyByte0, protocol::kCommandUpdateStart);
    }
    EXPECT_EQ(readies, 2); // the rival's, accepted, and this program's, refused
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(m_kernel->GetStatus(m_dac)->phase, sim::UpdatePhase::Ready);
}
