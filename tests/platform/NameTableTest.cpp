/*
 * Checks the name tables that map enum values to strings: NameOf turns a value into its name or a
 * fallback, and ValueOf turns an exact name back into its value. A small local table with an
 * unlisted value pins down the fallbacks and compile-time reading. A shared helper then runs the
 * same round-trip checks over every table the update and simulation code publish.
 */
#include "platform/NameTable.h"

#include "sim/DacStatus.h"
#include "update/UpdateBlockers.h"
#include "update/UpdateFailure.h"
#include "update/UpdateHistory.h"
#include "update/UpdateJournalRecord.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>

namespace
{
enum class Colour
{
    Red,
    Green,
    Blue // not listed
};
// Green's name differs from its enumerator, so lookups go by the table's text alone, and Blue has
// no row at all.
constexpr platform::Named<Colour> kColourNames[] = {{Colour::Red, "red"},
                                                    {Colour::Green, "dark-green"}};

// Every value of the table is listed in declaration order (so none before the last is left
// out), under a name of its own that reads back as the value; a name the table does not hold
// reads as nothing, however close it comes.
template <typename Value, std::size_t N>
void ExpectReadsBothWays(const char* table, const platform::Named<Value> (&names)[N])
{
    std::set<std::string> seen;
    for (std::size_t at = 0; at < N; ++at)
    {
        const platform::Named<Value>& entry = names[at];
        const std::string name = entry.name;
        SCOPED_TRACE(std::string(table) + ": " + name);
        // The row at index at must hold the enumerator whose underlying value is at; for example,
        // the third row must hold 2, which forces declaration order with no gaps.
        EXPECT_EQ(static_cast<std::size_t>(entry.value), at);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(seen.insert(name).second) << "named twice";
        EXPECT_STREQ(platform::NameOf(names, entry.value), entry.name);
        EXPECT_EQ(platform::ValueOf(names, name), entry.value);

        std::string upper = name;
        // Upper-casing only the first character gives a name that differs just by case. Together
        // with a trailing space, a leading space and a dropped first letter, it forms the near
        // misses that ValueOf is expected to reject.
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        for (const std::string& unknown : {name + " ", " " + name, name.substr(1), upper})
            EXPECT_EQ(platform::ValueOf(names, unknown), std::nullopt) << '"' << unknown << '"';
    }
    EXPECT_EQ(platform::ValueOf(names, ""), std::nullopt);
}
} // namespace

TEST(NameTableTest, ReadsBothWaysAndNothingElse)
{
    const struct
    {
        Colour value;
        const char* name;       // NameOf without a fallback
        const char* orQuestion; // NameOf(..., "?")
        const char* orRed;      // NameOf(..., Colour::Red)
    } values[] = {
        {Colour::Red, "red", "red", "red"},
        {Colour::Green, "dark-green", "dark-green", "dark-green"},
        {Colour::Blue, nullptr, "?", "red"},
    };
    for (const auto& test : values)
    {
        SCOPED_TRACE(static_cast<int>(test.value));
        // For the unlisted Blue, plain NameOf gives nullptr, the string fallback gives "?", and a
        // value fallback gives that value's own name, here "red".
        EXPECT_STREQ(platform::NameOf(kColourNames, test.value), test.name);
        EXPECT_STREQ(platform::NameOf(kColourNames, test.value, "?"), test.orQuestion);
        EXPECT_STREQ(platform::NameOf(kColourNames, test.value, Colour::Red), test.orRed);
    }

    const struct
    {
        const char* name;
        std::optional<Colour> value;
    } names[] = {
        {"red", Colour::Red},  {"dark-green", Colour::Green}, {"green", std::nullopt},
        {"Red", std::nullopt}, {"blue", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& test : names)
        EXPECT_EQ(platform::ValueOf(kColourNames, test.name), test.value) << test.name;

    // This compiles only if ValueOf and its comparison with the optional can be evaluated in a
    // constant expression over a constexpr table.
    static_assert(platform::ValueOf(kColourNames, "dark-green") == Colour::Green,
                  "a table reads at compile time");
}

TEST(NameTableTest, EveryTableReadsBothWays)
{
    using Record = UpdateJournalRecord;
    ExpectReadsBothWays("journal record kinds", Record::kKindNames);
    ExpectReadsBothWays("journal record outcomes", Record::kOutcomeNames);
    ExpectReadsBothWays("journal record checks", Record::kCheckNames);
    ExpectReadsBothWays("history outcomes", UpdateHistory::kOutcomeNames);
    ExpectReadsBothWays("history states", UpdateHistory::kStateNames);
    ExpectReadsBothWays("failure steps", UpdateFailure::kStepNames);
    ExpectReadsBothWays("failure causes", UpdateFailure::kCauseNames);
    ExpectReadsBothWays("blocker reasons", UpdateBlockers::kReasonNames);
    ExpectReadsBothWays("simulated update phases", sim::kUpdatePhaseNames);
    ExpectReadsBothWays("simulated update outcomes", sim::kUpdateOutcomeNames);
}
