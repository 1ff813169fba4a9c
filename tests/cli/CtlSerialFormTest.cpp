/*
 * Plugs five simulated DACs whose serials are long or not plain ASCII and checks that info --json,
 * plain info and update --dry-run --serial all use one shown form for each, distinct from the
 * others; the simulator's status then tells which serials the updater read differently.
 */
#include "CtlFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace
{
class CtlSerialFormTest : public CtlFixture
{
};
} // namespace

TEST_F(CtlSerialFormTest, EachDacIsItsOwnAndReachedByTheSerialInfoShows)
{
    // The serial each DAC reports, and what every program shows and takes for it.
    const std::string s31 = "ZP33-" + std::string(26, '1');
    struct Case
    {
        std::string reported;
        std::string shown;
    };
    const Case cases[] = {
        {s31, s31},
        {"ZP33-" + std::string(27, '2'), "ZP33-" + std::string(26, '2')},
        {"ZP33-\u00c4\u00d6-1", "ZP33-__-1"},
        {"ZP33-\u00c4\u00d6-2", "ZP33-__-2"},
        {"\u2603-" + std::string(28, '3'), "_-" + std::string(28, '3')},
    };
    // Sets compare without order, and equal sets prove five distinct shown serials.
    std::set<std::string> expected;
    for (const Case& c : cases)
    {
        Sim({"plug", "--serial", c.reported});
        expected.insert(c.shown);
    }

    CtlProcess::Result result = CtlProcess::Run({"info", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json info = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(info.is_discarded()) << result.out;
    std::set<std::string> serials;
    for (const nlohmann::json& dac : info["dacs"])
        serials.insert(dac.value("serial", ""));
    EXPECT_EQ(serials, expected);

    result = CtlProcess::Run({"info"});
    const std::string status = SimStatus();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shown);
        EXPECT_TRUE(Contains(result.out, "\nDAC " + c.shown + "\n")) << result.out;
        const CtlProcess::Result dryRun =
            CtlProcess::Run({"update", "--dry-run", "--serial", c.shown});
        EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err;
        EXPECT_TRUE(Contains(dryRun.out, "DAC " + c.shown + " would be updated")) << dryRun.out;
        // The simulator names the DAC by its own serial and tells what the updater reads.
        EXPECT_EQ(Contains(status, "\n  read as   " + c.shown + "\n"), c.shown != c.reported)
            << status;
    }
}
