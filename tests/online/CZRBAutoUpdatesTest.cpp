/*
 * Checks that CompareVersions orders dotted version strings part by part as numbers, judging only
 * the sign of its result.
 */
#include "online/CZRBAutoUpdates.h"

#include <gtest/gtest.h>

TEST(CZRBAutoUpdates, ComparesVersionsNumberByNumber)
{
    struct Row
    {
        const char* a;
        const char* b;
        int sign;
    };
    // Missing trailing parts equal zero, leading zeros are ignored, a letter suffix ranks above
    // none, and parts too long for 64 bits still order correctly.
    const Row rows[] = {
        {"1.0.6", "1.0.5", 1},
        {"1.0.5", "1.0.5", 0},
        {"1.0.10", "1.0.9", 1},
        {"1.0.9", "1.0.10", -1},
        {"1.0.5.1", "1.0.5", 1},
        {"1.0.5", "1.0.5.0", 0},
        {"2", "1.9.9", 1},
        {"1.0.5", "", 1},
        {"", "1.0.5", -1},
        {"", "", 0},
        {"0", "", 1},
        {"1.01", "1.1", 0},
        {"1.0.6b", "1.0.6", 1},
        {"1.0.6b", "1.0.6a", 1},
        {"1.0.6", "1.0.7a", -1},
        {"99999999999999999999.0", "9999999999999999999.0", 1},
        {"1.x", "1.0", 1},
    };
    for (const auto& row : rows)
    {
        const int result = CZRBAutoUpdates::CompareVersions(row.a, row.b);
        // Maps any positive result to 1 and any negative one to −1, so only the sign is compared.
        EXPECT_EQ((result > 0) - (result < 0), row.sign) << row.a << " vs " << row.b;
    }
}
