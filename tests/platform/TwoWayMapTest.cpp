#include "platform/TwoWayMap.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

using Map = platform::TwoWayMap<int, std::string, std::string>;

// After each step the map's two directions agree with what it was told: every key names the
// handle it was given to last, a record that went took its key along, and replacing or
// re-giving a key leaves no stale direction behind.
TEST(TwoWayMapTest, BothDirectionsChangeTogether)
{
    enum class Do
    {
        Insert,
        Take
    };
    const struct
    {
        Do action;
        int handle;
        std::optional<std::string> key;
        // after the step: the records by handle, the handle of each key
        std::map<int, std::string> records;
        std::map<std::string, int> keys;
    } steps[] = {
        {Do::Insert, 1, "a", {{1, "r1"}}, {{"a", 1}}},
        {Do::Insert, 2, std::nullopt, {{1, "r1"}, {2, "r2"}}, {{"a", 1}}},
        {Do::Insert, 3, "b", {{1, "r1"}, {2, "r2"}, {3, "r3"}}, {{"a", 1}, {"b", 3}}},
        // a key given again moves to the newer handle; the older record stays without it
        {Do::Insert, 4, "a", {{1, "r1"}, {2, "r2"}, {3, "r3"}, {4, "r4"}}, {{"a", 4}, {"b", 3}}},
        // so the older record going does not take the key from the newer one
        {Do::Take, 1, std::nullopt, {{2, "r2"}, {3, "r3"}, {4, "r4"}}, {{"a", 4}, {"b", 3}}},
        // a record replaced under its handle drops its old key
        {Do::Insert, 3, "c", {{2, "r2"}, {3, "r3"}, {4, "r4"}}, {{"a", 4}, {"c", 3}}},
        {Do::Take, 4, std::nullopt, {{2, "r2"}, {3, "r3"}}, {{"c", 3}}},
        // taking what is not there changes nothing
        {Do::Take, 4, std::nullopt, {{2, "r2"}, {3, "r3"}}, {{"c", 3}}},
        {Do::Take, 3, std::nullopt, {{2, "r2"}}, {}},
    };

    Map map;
    int step = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE(step++);
        if (s.action == Do::Insert)
        {
            EXPECT_EQ(map.Insert(s.handle, "r" + std::to_string(s.handle), s.key),
                      "r" + std::to_string(s.handle));
        }
        else
        {
            const bool present = map.Contains(s.handle);
            const std::optional<std::string> taken = map.Take(s.handle);
            EXPECT_EQ(taken.has_value(), present);
            EXPECT_EQ(taken.value_or(""), present ? "r" + std::to_string(s.handle) : "");
        }

        EXPECT_EQ(map.Size(), s.records.size());
        for (int handle = 1; handle <= 4; ++handle)
        {
            const auto expected = s.records.find(handle);
            const std::string* found = map.Find(handle);
            ASSERT_EQ(found != nullptr, expected != s.records.end()) << handle;
            EXPECT_EQ(map.Contains(handle), found != nullptr);
            EXPECT_EQ(found != nullptr ? *found : "", found != nullptr ? expected->second : "");
        }
        for (const std::string key : {"a", "b", "c"})
        {
            const auto expected = s.keys.find(key);
            const std::optional<int> handle = map.HandleOf(key);
            ASSERT_EQ(handle.has_value(), expected != s.keys.end()) << key;
            if (handle)
            {
                EXPECT_EQ(*handle, expected->second) << key;
                EXPECT_NE(map.Find(*handle), nullptr) << key;
            }
        }
    }
}
