#include "InProcessCtl.h"
#include "cli/CtlArguments.h"
#include "cli/CtlProgram.h"
#include "cli/DacFinder.h"
#include "cli/UpdateCommand.h"
#include "device/CZQDacControlSingleton.h"
#include "helpers/MessagePump.h"
#include "helpers/PrivateSystemBus.h"
#include "helpers/RivalUpdater.h"
#include "helpers/StandInUPower.h"
#include "helpers/VirtualSleeper.h"
#include "platform/Status.h"
#include "protocol/DacProtocol.h"
#include "sim/SimKernel.h"
#include "update/UpdateHistory.h"
#include "update/UpdateJournal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace
{
using Json = nlohmann::json;

bool Present(const std::string& serial)
{
    const std::vector<std::string> serials = DacFinder::PresentSerials();
    return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

// vuxa-zp33ctl's update and info in this process, on a simulated kernel of the test's own;
// the re-plug wait's pauses are virtual too.
class UpdateReplugTest : public InProcessCtl
{
protected:
    // Unplugs and plugs the DAC in again, and lets the notices through.
    void Replug()
    {
        ASSERT_TRUE(m_kernel->Unplug(m_dac));
        ASSERT_TRUE(PumpMessagesUntil([] { return !Present("ZP33-000001"); }));
        ASSERT_TRUE(m_kernel->Plug(m_dac));
        ASSERT_TRUE(PumpMessagesUntil([] { return Present("ZP33-000001"); }));
    }

    struct Outcome
    {
        int exitCode = -1;
        std::vector<Json> lines; // the JSON lines of standard output
        std::string err;
        int pauses = 0; // the wait's pauses, 250 ms each
    };

    // update --yes --json [--wait-replug seconds]; the DAC is plugged in again at the wait's
    // pause replugAt (0: never).
    Outcome Update(std::optional<int> waitSeconds, int replugAt, int signalAt = 0)
    {
        CtlArguments::Command command;
        command.kind = CtlArguments::Kind::Update;
        command.yes = true;
        command.json = true;
        command.waitReplugSeconds = waitSeconds;
        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in;
        Outcome outcome;
        UpdateCommand update(*CZQDacControlSingleton::GetInstance(), out, err, in);
        update.SetReplugPause(
            [&](int milliseconds)
            {
                m_waitSleeper.Sleep(milliseconds);
                if (++outcome.pauses == replugAt)
                    Replug();
                PumpMessages();
                return outcome.pauses == signalAt;
            });
        outcome.exitCode = update.Run(command);
        outcome.err = err.str();
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);)
        {
            EXPECT_TRUE(Json::accept(line)) << line;
            outcome.lines.push_back(Json::parse(line, nullptr, false));
        }
        return outcome;
    }

    // info --json's object of the one DAC.
    Json InfoDac()
    {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(CtlProgram::Info(*CZQDacControlSingleton::GetInstance(), true, true, out, err), 0)
            << err.str();
        const Json info = Json::parse(out.str(), nullptr, false);
        EXPECT_EQ(info["dacs"].size(), 1u) << out.str();
        return info["dacs"][0];
    }

    // The kinds of the journal's records in order, with the check of settling ones.
    static std::vector<std::string> Records()
    {
        std::vector<std::string> kinds;
        for (const std::string& line : UpdateJournal::ForCurrentUser().Read().lines)
        {
            const Json record = Json::parse(line, nullptr, false);
            std::string kind = record["record"].get<std::string>();
            if (kind == "ended")
                kind += " " + record["outcome"].get<std::string>();
            if (kind == "settled")
                kind += " " + record["check"].get<std::string>() + " by " +
                        record["program"].get<std::string>();
            kinds.push_back(kind);
        }
        return kinds;
    }

    static Json Event(const Outcome& outcome, const std::string& name)
    {
        for (const Json& line : outcome.lines)
            if (line["event"] == name)
                return line;
        return Json();
    }

    VirtualSleeper m_waitSleeper;
};
} // namespace

// The write, then the re-plug during the wait: the DAC runs the file's version, the journal
// settles the run, and info shows it confirmed with the same version standing in the way.
TEST_F(UpdateReplugTest, AReplugDuringTheWaitConfirmsTheUpdate)
{
    EXPECT_EQ(InfoDac()["update_blockers"], Json::array());
    const Outcome outcome = Update(5, 3);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.pauses, 3);
    EXPECT_EQ(Event(outcome, "waiting-replug")["seconds"], 5);
    EXPECT_EQ(Event(outcome, "replug-check")["check"], "confirmed");
    const Json result = outcome.lines.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["outcome"], "updated");
    EXPECT_EQ(result["check"], "confirmed");
    EXPECT_EQ(result["firmware_after"], "1.0.5");
    EXPECT_EQ(result["message"],
              "DAC ZP33-000001 runs firmware 1.0.5, the version written: the update is done.");
    EXPECT_EQ(Records(), (std::vector<std::string>{"started", "ended succeeded",
                                                   "settled confirmed by vuxa-zp33ctl"}));

    const Json dac = InfoDac();
    EXPECT_EQ(dac["update_blockers"], Json::array({"same-version"}));
    EXPECT_EQ(dac["last_update_state"], "confirmed");
    EXPECT_EQ(dac["last_update"]["settled"]["firmware_after"], "1.0.5");
    EXPECT_EQ(Records().size(), 3u);
}

// A DAC that does not take the image comes back on its old firmware: the update failed, both
// versions named, exit 1; the journal says not taken.
TEST_F(UpdateReplugTest, ADacBackOnItsOldFirmwareFailsTheUpdateNamingBothVersions)
{
    m_kernel->KeepOldFirmware(m_dac);
    const Outcome outcome = Update(5, 1);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    const Json result = outcome.lines.back();
    EXPECT_EQ(result["outcome"], "failed");
    EXPECT_EQ(result["reason"], "not-taken");
    EXPECT_EQ(result["written"], true);
    EXPECT_EQ(result["check"], "not-taken");
    EXPECT_EQ(result["firmware_after"], "1.0.4");
    const std::string text = "The update failed: DAC ZP33-000001 came back on firmware 1.0.4, "
                             "not on the firmware 1.0.5 of the system file; it keeps its old "
                             "firmware.";
    EXPECT_EQ(result["message"], text);
    EXPECT_NE(outcome.err.find(text), std::string::npos) << outcome.err;
    EXPECT_EQ(Records(), (std::vector<std::string>{"started", "ended succeeded",
                                                   "settled not-taken by vuxa-zp33ctl"}));

    const Json dac = InfoDac();
    EXPECT_EQ(dac["update_blockers"], Json::array());
    EXPECT_EQ(dac["last_update_state"], "not-taken");
}

// No re-plug within the bound, or Ctrl-C during the wait: the write is done and its check
// pending (exit 0); without a bound given and no terminal there is no wait at all. The DAC plugged
// in again later is settled by the next info, once.
TEST_F(UpdateReplugTest, NoReplugInTimeLeavesTheCheckPendingForTheNextProgram)
{
    struct Case
    {
        std::optional<int> wait;
        int signalAt; // Ctrl-C at this pause
        int pauses;
        const char* why;
    };
    for (const Case& test : {Case{2, 0, 8, "not-back"}, Case{60, 3, 3, "interrupted"},
                             Case{std::nullopt, 0, 0, ""}, Case{0, 0, 0, ""}})
    {
        SCOPED_TRACE(test.pauses);
        const Outcome outcome = Update(test.wait, 0, test.signalAt);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.pauses, test.pauses);
        EXPECT_EQ(outcome.lines.back()["outcome"], "updated");
        EXPECT_EQ(outcome.lines.back()["check"], "pending");
        EXPECT_EQ(Event(outcome, "waiting-replug").is_null(), test.pauses == 0);
        if (test.pauses > 0)
        {
            EXPECT_EQ(Event(outcome, "replug-check")["why"], test.why);
        }

        Json dac = InfoDac();
        EXPECT_EQ(dac["update_blockers"], Json::array({"awaiting-replug"}));
        EXPECT_EQ(dac["last_update_state"], "pending");
        // A refusal meanwhile is journaled, and never shown as the last update.
        const Outcome refused = Update(0, 0);
        EXPECT_EQ(refused.exitCode, 4) << refused.err;
        EXPECT_EQ(Records().back(), "ended refused");
        dac = InfoDac();
        EXPECT_EQ(dac["last_update_state"], "pending");
        EXPECT_EQ(dac["last_update"]["outcome"], "succeeded");
        const std::size_t records = Records().size();

        Replug();
        dac = InfoDac();
        EXPECT_EQ(dac["last_update_state"], "confirmed");
        EXPECT_EQ(Records().size(), records + 1);
        EXPECT_EQ(Records().back(), "settled confirmed by vuxa-zp33ctl");
        InfoDac();
        EXPECT_EQ(Records().size(), records + 1);
        // The next round's DAC (of the same serial) runs the old firmware again.
        ASSERT_TRUE(m_kernel->Unplug(m_dac));
        ASSERT_TRUE(PumpMessagesUntil([] { return !Present("ZP33-000001"); }));
        m_dac = m_kernel->PlugNew(sim::DacConfig{});
        ASSERT_TRUE(PumpMessagesUntil([] { return Present("ZP33-000001"); }));
    }
}

// info --json names what stands in the way of an update now, by update's reason names. The
// cases add up: each keeps what the ones before it arranged.
TEST_F(UpdateReplugTest, InfoListsWhatStandsInTheWayByTheReasonsUpdateGives)
{
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        Json blockers;
        bool needsPowerService = false;
    };
    // The power service on a bus of the test's own, while the last case runs.
    std::unique_ptr<PrivateSystemBus> bus;
    std::unique_ptr<StandInUPower> upower;
    const bool standInRuns = StandInUPower::Unavailable().empty();
    const Case cases[] = {
        {"nothing", [] {}, Json::array()},
        {"playing", [this] { m_kernel->SetStreamingStatus(m_dac, 3); }, Json::array({"playing"})},
        {"error state", [this] { m_kernel->SetStreamingStatus(m_dac, 4); }, Json::array({"state"})},
        {"newer firmware",
         [this]
         {
             ASSERT_TRUE(m_kernel->Unplug(m_dac));
             ASSERT_TRUE(PumpMessagesUntil([] { return !Present("ZP33-000001"); }));
             sim::DacConfig newer;
             newer.firmwareVersion = 0x16;
             m_dac = m_kernel->PlugNew(newer);
             ASSERT_TRUE(PumpMessagesUntil([] { return Present("ZP33-000001"); }));
         },
         Json::array({"older-file"})},
        {"another updater",
         [this]
         {
             // Another connection's ready command takes the DAC's update.
             ASSERT_EQ(RivalTakesTheDac(*m_kernel), platform::kStatusSuccess);
         },
         Json::array({"another-updater", "older-file"})},
        {"on battery at 5 %",
         [&]
         {
             bus = std::make_unique<PrivateSystemBus>();
             ASSERT_TRUE(bus->IsValid());
             upower = std::make_unique<StandInUPower>(*bus, StandInUPower::Supply{true, 2, 5.0});
             ASSERT_TRUE(upower->IsValid());
         },
         Json::array({"another-updater", "older-file", "low-battery"}), true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        if (test.needsPowerService && !standInRuns)
            continue;
        test.arrange();
        const Json dac = InfoDac();
        EXPECT_EQ(dac["update_blockers"], test.blockers);
        EXPECT_TRUE(dac["last_update_state"].is_null());
        m_kernel->SetStreamingStatus(m_dac, 0);
    }
}
