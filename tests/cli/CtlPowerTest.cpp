// vuxa-zp33ctl update and the computer's power supply, out of process: the real program
// against a simulator service of the test's own and a private system bus with a stand-in
// power service, or none, or a bus that never answers. Decisions that write nothing show
// each case; the simulator's transcript shows what reached the DAC.
#include "CtlFixture.h"
#include "helpers/PrivateSystemBus.h"
#include "helpers/StandInUPower.h"
#include "update/UpdateHistory.h"
#include "update/UpdateJournal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace
{
// Prefix of the one standard-error line that says the supply was not asked; each case with a
// notChecked reason expects that reason right after it.
const std::string kPowerNotChecked =
    "vuxa-zp33ctl: the computer's power supply could not be checked: ";

// Counts every place part occurs in text; the search restarts one character after each hit, so
// overlapping hits count too.
std::size_t PowerLineCount(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The result line of --json output (its last line).
nlohmann::json PowerResultLine(const std::string& out)
{
    // Returns a null JSON value when there is no output or its last line does not parse, so the
    // expectations on its fields fail and show the output instead of parse throwing.
    const std::vector<std::string> lines = CtlFixture::Lines(out);
    if (lines.empty() || !nlohmann::json::accept(lines.back()))
        return {};
    return nlohmann::json::parse(lines.back());
}

class CtlPowerTest : public CtlFixture
{
protected:
    void SetUp() override
    {
        CtlFixture::SetUp();
        // After a fatal failure in the base set-up the test body does not run, so no DAC is
        // plugged.
        if (HasFatalFailure())
            return;
        // Every case starts with one DAC plugged in, so each decision rests on the power supply
        // and the options alone.
        Sim({"plug"});
    }
};
} // namespace

TEST_F(CtlPowerTest, OnlyALowBatteryRefusesAndAnythingThatCannotBeAskedLetsTheUpdateGoOn)
{
    using Supply = StandInUPower::Supply;
    struct Case
    {
        const char* name;
        PrivateSystemBus::Kind bus;
        std::optional<Supply> supply; // none: no power service on the bus
        std::vector<std::string> args;
        int exitCode;
        const char* outcome;
        const char* notChecked; // the one line that says why the supply was not asked
        bool journaled;         // a refused run in the journal
    };
    // Only the case on battery at 5 % without --dry-run or --ignore-power is journaled; its dry
    // run gives the same refusal, exit 8, without a record, and --ignore-power turns it into
    // would-update. 50 % on battery and 5 % on mains pass, and a missing service, a missing bus or
    // a mute bus each let the update go on with one line naming why.
    const Case cases[] = {
        {"on battery at 5 %",
         PrivateSystemBus::Kind::Daemon,
         Supply{true, 2, 5.0},
         {"update", "--yes", "--json"},
         8,
         "refused",
         nullptr,
         true},
        {"the same, decided without writing",
         PrivateSystemBus::Kind::Daemon,
         Supply{true, 2, 5.0},
         {"update", "--dry-run", "--json"},
         8,
         "refused",
         nullptr,
         false},
        {"the same, overridden",
         PrivateSystemBus::Kind::Daemon,
         Supply{true, 2, 5.0},
         {"update", "--dry-run", "--json", "--ignore-power"},
         0,
         "would-update",
         nullptr,
         false},
        {"on battery at 50 %",
         PrivateSystemBus::Kind::Daemon,
         Supply{true, 2, 50.0},
         {"update", "--dry-run", "--json"},
         0,
         "would-update",
         nullptr,
         false},
        {"on mains at 5 %",
         PrivateSystemBus::Kind::Daemon,
         Supply{false, 2, 5.0},
         {"update", "--dry-run", "--json"},
         0,
         "would-update",
         nullptr,
         false},
        {"no power service",
         PrivateSystemBus::Kind::Daemon,
         std::nullopt,
         {"update", "--dry-run", "--json"},
         0,
         "would-update",
         "no power service (UPower) answers on the system bus",
         false},
        {"no system bus",
         PrivateSystemBus::Kind::Absent,
         std::nullopt,
         {"update", "--dry-run", "--json"},
         0,
         "would-update",
         "the system bus cannot be reached",
         false},
        {"a bus that never answers",
         PrivateSystemBus::Kind::Mute,
         std::nullopt,
         {"update", "--dry-run", "--json"},
         0,
         "would-update",
         "the system bus did not answer within 500 ms",
         false},
    };
    // Cases with a supply need StandInUPower; without it they are skipped one by one, the rest
    // still run, and the skip is reported after the loop.
    const bool standInRuns = StandInUPower::Unavailable().empty();
    int number = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        if (test.supply && !standInRuns)
            continue;
        PrivateSystemBus bus(test.bus);
        ASSERT_TRUE(bus.IsValid());
        std::unique_ptr<StandInUPower> upower;
        if (test.supply)
        {
            upower = std::make_unique<StandInUPower>(bus, *test.supply);
            ASSERT_TRUE(upower->IsValid());
        }
        // Journal runs before this case, so the later check sees only what this run added.
        const std::size_t runsBefore =
            UpdateHistory::Read(UpdateJournal::ForCurrentUser()).Runs().size();
        // One transcript per case (power1.jsonl, power2.jsonl, ...), so no case counts another's
        // messages.
        const std::string transcript = m_runtime.getFile().getFullPathName().toStdString() +
                                       "/power" + std::to_string(++number) + ".jsonl";
        Sim({"transcript", transcript});
        const CtlProcess::Result result = CtlProcess::Run(test.args);
        Sim({"transcript", "off"});

        EXPECT_EQ(result.exitCode, test.exitCode) << result.err;
        const nlohmann::json line = PowerResultLine(result.out);
        EXPECT_EQ(line["outcome"], test.outcome) << result.out;
        // Every case either refuses or is a dry run, so no update message reaches the DAC.
        EXPECT_EQ(UpdateMessagesIn(transcript), 0);
        // Exit 8 marks the low-battery refusal: the result line gives its reason and says nothing
        // was written, and standard error names the 5 % charge, the 10 % threshold and the option
        // that overrides it.
        if (test.exitCode == 8)
        {
            EXPECT_EQ(line["reason"], "low-battery");
            EXPECT_EQ(line["written"], false);
            EXPECT_NE(result.err.find("The computer runs on its battery, which is at 5 %, below "
                                      "10 %."),
                      std::string::npos)
                << result.err;
            EXPECT_NE(result.err.find("--ignore-power"), std::string::npos) << result.err;
        }
        if (test.notChecked != nullptr)
        {
            // Exactly one not-checked line, and it carries this case's reason.
            EXPECT_EQ(PowerLineCount(result.err, kPowerNotChecked), 1u) << result.err;
            EXPECT_NE(result.err.find(kPowerNotChecked + test.notChecked), std::string::npos)
                << result.err;
        }
        else
        {
            // The service answered, so nothing may say the supply went unchecked.
            EXPECT_EQ(PowerLineCount(result.err, kPowerNotChecked), 0u) << result.err;
        }

        const UpdateHistory history = UpdateHistory::Read(UpdateJournal::ForCurrentUser());
        // The journal must grow by one run for a journaled case and by none otherwise.
        ASSERT_EQ(history.Runs().size(), runsBefore + (test.journaled ? 1 : 0));
        if (test.journaled)
        {
            // The refused run is expected at the front of Runs(), ended, with a message naming the
            // threshold.
            const UpdateHistory::Run& run = history.Runs().front();
            EXPECT_EQ(run.outcome, UpdateHistory::Outcome::Refused);
            ASSERT_TRUE(run.ended.has_value());
            EXPECT_NE(run.ended->message.find("below 10 %"), std::string::npos);
        }
    }
    if (!standInRuns)
        GTEST_SKIP() << StandInUPower::Unavailable();
}
