#include "CtlFixture.h"
#include "CtlTerminal.h"

#include "update/UpdateJournal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace
{
using Json = nlohmann::json;

// The journal's records in order: kind, and the check of a settling record.
std::vector<std::string> JournalKinds()
{
    std::vector<std::string> kinds;
    for (const std::string& line : UpdateJournal::ForCurrentUser().Read().lines)
    {
        const Json record = Json::parse(line, nullptr, false);
        std::string kind = record.value("record", "?");
        if (kind == "ended")
            kind += " " + record.value("outcome", "?");
        if (kind == "settled")
            kind += " " + record.value("check", "?");
        kinds.push_back(kind);
    }
    return kinds;
}

Json InfoDac()
{
    const CtlProcess::Result info = CtlProcess::Run({"info", "--json"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    const Json dacs = Json::parse(info.out, nullptr, false)["dacs"];
    EXPECT_EQ(dacs.size(), 1u) << info.out;
    return dacs.empty() ? Json() : dacs[0];
}

class CtlReplugSlowTest : public CtlFixture
{
};
} // namespace

// A program killed during the write: the DAC comes back on its old firmware, and the next
// info settles the run as such, with its advice. Then the update at a terminal: the window's
// texts, what to do, the time left; the re-plug during the wait confirms it (exit 0), and the
// interrupted run gives no advice any more. Ctrl-C ends a wait and leaves the check pending.
TEST_F(CtlReplugSlowTest, AnInterruptedRunIsSettledThenATerminalUpdateWaitsForTheReplug)
{
    Sim({"plug"});
    CtlProcess killed({"update", "--yes"});
    ASSERT_TRUE(killed.ReadUntil([](const std::string& out)
                                 { return CtlFixture::Contains(out, "update: 10 % written\n"); }));
    ASSERT_TRUE(killed.Signal(SIGKILL));
    EXPECT_EQ(killed.Wait().signal, SIGKILL);
    EXPECT_EQ(JournalKinds(), (std::vector<std::string>{"started"}));

    Json dac = InfoDac();
    EXPECT_EQ(dac["firmware_version"], "1.0.4");
    EXPECT_EQ(dac["update_blockers"], Json::array());
    EXPECT_EQ(dac["last_update_state"], "interrupted");
    EXPECT_EQ(dac["last_update"]["settled"]["check"], "not-taken");
    EXPECT_EQ(dac["last_update"]["settled"]["firmware_after"], "1.0.4");
    EXPECT_EQ(dac["last_update"]["advice"], true);
    EXPECT_EQ(JournalKinds(), (std::vector<std::string>{"started", "settled not-taken"}));
    const CtlProcess::Result history = CtlProcess::Run({"history"});
    EXPECT_TRUE(CtlFixture::Contains(history.out, "INTERRUPTED: its program ended during the "
                                                  "update; the DAC kept 1.0.4"))
        << history.out;
    EXPECT_TRUE(CtlFixture::Contains(history.out, "The DAC runs its old firmware 1.0.4"))
        << history.out;

    CtlTerminal terminal({"update", "--yes"});
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.ReadUntil(
        [](const std::string& screen) {
            return CtlFixture::Contains(screen, "Waiting for VUXA USBDAC to be plugged in again: ");
        }))
        << terminal.Screen();
    // Pending while it waits, and seen so by every reader.
    EXPECT_EQ(InfoDac()["update_blockers"], Json::array({"awaiting-replug"}));
    EXPECT_EQ(InfoDac()["last_update_state"], "pending");
    Sim({"replug"});
    EXPECT_EQ(terminal.Wait(), 0) << terminal.Screen();
    const std::string& screen = terminal.Screen();
    for (const char* text :
         {"System Update Finished\r\n", "Please reconnect VUXA USBDAC.\r\n",
          "Unplug VUXA USBDAC and plug it in again.\r\n",
          "Waiting for VUXA USBDAC to be plugged in again: 60 s left (Ctrl-C ends the wait)",
          "DAC ZP33-000001 runs firmware 1.0.5, the version written: the update is done.\r\n"})
        EXPECT_TRUE(CtlFixture::Contains(screen, text)) << text << "\n" << screen;

    EXPECT_EQ(JournalKinds(), (std::vector<std::string>{"started", "settled not-taken", "started",
                                                        "ended succeeded", "settled confirmed"}));
    dac = InfoDac();
    EXPECT_EQ(dac["update_blockers"], Json::array({"same-version"}));
    EXPECT_EQ(dac["last_update_state"], "confirmed");
    const Json runs =
        Json::parse(CtlProcess::Run({"history", "--json"}).out, nullptr, false)["runs"];
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["state"], "confirmed");
    EXPECT_EQ(runs[1]["state"], "interrupted");
    EXPECT_EQ(runs[1]["advice"], false);
    EXPECT_FALSE(CtlFixture::Contains(CtlProcess::Run({"history"}).out, "old firmware"));
    EXPECT_EQ(JournalKinds().size(), 5u);

    // Ctrl-C typed during the wait ends the wait, not the program's result: the firmware is
    // written, its check left pending, exit 0.
    CtlTerminal again({"update", "--yes", "--allow-reinstall"});
    ASSERT_TRUE(again.ReadUntil(
        [](const std::string& screen) {
            return CtlFixture::Contains(screen, "Waiting for VUXA USBDAC to be plugged in again: ");
        }))
        << again.Screen();
    ASSERT_TRUE(again.Type("\x03"));
    EXPECT_EQ(again.Wait(), 0) << again.Screen();
    EXPECT_TRUE(CtlFixture::Contains(again.Screen(), "The wait for the re-plug was ended."))
        << again.Screen();
    EXPECT_EQ(JournalKinds().back(), "ended succeeded");
    EXPECT_EQ(InfoDac()["last_update_state"], "pending");
}
