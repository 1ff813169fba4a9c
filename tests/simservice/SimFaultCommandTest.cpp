/*
 * Checks how SimCommandLine::Parse turns the "fault unplug-after", "replug" and "fault
 * keep-old-firmware" arguments into control requests, and what it refuses. Accepted forms are
 * checked for the request's op, value and serial, and for their line in Usage(). Refused forms sit
 * in tables, each row traced by SCOPED_TRACE so a failure names the row that broke.
 */
#include "simservice/SimCommandLine.h"
#include "simservice/SimControlProtocol.h"

#include <gtest/gtest.h>

using sim::SimCommandLine;

// "fault unplug-after <n>" lets a person drop the DAC at any message of an update by hand.
TEST(SimFaultCommand, UnplugAfterTakesACountOfUpdateMessages)
{
    // 49158 lies inside the 1 to 1000000 range that the refusal messages below state.
    const auto command =
        SimCommandLine::Parse({"fault", "unplug-after", "49158", "--serial", "S1"});
    // The streamed error text is printed only when parsing failed, so a failure shows Parse's own
    // reason.
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->request.op, sim::SimControlProtocol::OpUnplugAfter);
    EXPECT_EQ(command->request.value, 49158u);
    EXPECT_EQ(command->request.serial, "S1");
    EXPECT_NE(SimCommandLine::Usage().find("fault unplug-after <n>"), std::string::npos);

    // Each refusal is compared by its full text, so any change to a message's wording must be made
    // here as well.
    const struct
    {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"fault", "unplug-after"}, "fault unplug-after: missing argument"},
        {{"fault", "unplug-after", "0"},
         "fault unplug-after: count must be a number from 1 to 1000000, not '0'"},
        {{"fault", "unplug-after", "ten"},
         "fault unplug-after: count must be a number from 1 to 1000000, not 'ten'"},
        {{"fault", "unplug-after", "3", "4"}, "fault unplug-after: unexpected argument '4'"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.message);
        const auto parsed = SimCommandLine::Parse(c.args);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().text, c.message);
    }
}

// replug and fault keep-old-firmware take a serial and nothing else, and are in the help.
TEST(SimFaultCommand, ReplugAndKeepOldFirmwareTakeOnlyASerial)
{
    const struct
    {
        std::vector<std::string> args;
        std::uint16_t op;
        const char* usage;
    } accepted[] = {
        {{"replug", "--serial", "S1"}, sim::SimControlProtocol::OpReplug, "replug [--serial S]"},
        {{"fault", "keep-old-firmware", "--serial", "S1"},
         sim::SimControlProtocol::OpKeepOldFirmware,
         "fault keep-old-firmware [--serial S]"},
    };
    for (const auto& c : accepted)
    {
        SCOPED_TRACE(c.usage);
        const auto command = SimCommandLine::Parse(c.args);
        ASSERT_TRUE(command) << command.error().text;
        EXPECT_EQ(command->request.op, c.op);
        EXPECT_EQ(command->request.serial, "S1");
        EXPECT_NE(SimCommandLine::Usage().find(c.usage), std::string::npos);
        // Appending one word to an otherwise valid form must be refused. Only the tail is matched
        // because the message's prefix differs per command.
        std::vector<std::string> extra = c.args;
        extra.push_back("now");
        const auto refused = SimCommandLine::Parse(extra);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().text.find("unexpected argument 'now'"), std::string::npos)
            << refused.error().text;
    }
}
