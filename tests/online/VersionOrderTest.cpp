#include "online/CZRBAutoUpdates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Properties of the version comparison over many generated versions: it is a total order
// (every pair compares one way, ties are consistent, no cycles), it compares each part as a
// number of any length, and no text makes it fail. The generator's seed is fixed so a
// failure repeats; it mixes plain numbers, leading zeros, long numbers, missing and empty
// parts, suffixes, other scripts and stray separators.
namespace
{
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

int Compare(const juce::String& a, const juce::String& b)
{
    return Sign(CZRBAutoUpdates::CompareVersions(a, b));
}

class VersionGenerator
{
public:
    explicit VersionGenerator(std::uint32_t seed) : m_random(seed) {}

    juce::String Next()
    {
        juce::String text;
        const int parts = Pick(0, 5);
        for (int i = 0; i < parts; ++i)
        {
            if (i > 0 || Pick(0, 15) == 0)
                text << ".";
            text << Part();
        }
        if (Pick(0, 15) == 0)
            text << ".";
        return text;
    }

    std::string Digits(int most)
    {
        std::string digits;
        for (int i = Pick(1, most); i > 0; --i)
            digits += static_cast<char>('0' + Pick(0, 9));
        return digits;
    }

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

private:
    juce::String Part()
    {
        static const char* const suffixes[] = {"a", "b",        "rc1",          "-beta",
                                               "Z", "\xc3\xa9", "\xe4\xb8\x80", "x9"};
        juce::String part;
        switch (Pick(0, 9))
        {
        case 0:
            break; // an empty part
        case 1:
            part << "0" << juce::String(Pick(0, 3)); // a leading zero
            break;
        case 2:
            part << juce::String(Digits(30)); // beyond every integer type
            break;
        case 3:
            part << juce::String(Pick(0, 12)) << juce::String::fromUTF8(suffixes[Pick(0, 7)]);
            break;
        case 4:
            part << juce::String::fromUTF8(suffixes[Pick(0, 7)]);
            break;
        default:
            part << juce::String(Pick(0, 12));
            break;
        }
        return part;
    }

    std::mt19937 m_random;
};

// Adds one to a number written in decimal digits.
std::string Increment(std::string digits)
{
    for (auto it = digits.rbegin(); it != digits.rend(); ++it)
    {
        if (*it != '9')
        {
            ++*it;
            return digits;
        }
        *it = '0';
    }
    return "1" + digits;
}
} // namespace

TEST(VersionOrder, IsATotalOrderOverGeneratedVersions)
{
    VersionGenerator generator(20261215);
    std::vector<juce::String> versions{"", "0", "1.0.5", "1.0.5.0", "1.0.10", "1.0.9", "01.0.5"};
    while (versions.size() < 400)
        versions.push_back(generator.Next());

    for (const auto& a : versions)
    {
        ASSERT_EQ(Compare(a, a), 0) << a;
        for (const auto& b : versions)
            ASSERT_EQ(Compare(a, b), -Compare(b, a)) << a << " vs " << b;
    }

    // An insertion sort is defined for any relation; if the result is in order pair by pair
    // and ties sit together, the relation is a total order on these versions (no cycles).
    std::vector<juce::String> sorted;
    for (const auto& version : versions)
    {
        auto at = sorted.end();
        while (at != sorted.begin() && Compare(*(at - 1), version) > 0)
            --at;
        sorted.insert(at, version);
    }
    for (std::size_t i = 0; i < sorted.size(); ++i)
        for (std::size_t j = i + 1; j < sorted.size(); ++j)
        {
            ASSERT_LE(Compare(sorted[i], sorted[j]), 0) << sorted[i] << " vs " << sorted[j];
            if (j > i + 1 && Compare(sorted[i], sorted[j]) == 0)
            {
                ASSERT_EQ(Compare(sorted[i], sorted[j - 1]), 0)
                    << sorted[i] << " ties " << sorted[j] << " but not " << sorted[j - 1];
            }
        }
}

TEST(VersionOrder, ComparesEachPartAsANumberOfAnyLength)
{
    VersionGenerator generator(5);
    for (int round = 0; round < 2000; ++round)
    {
        const std::string prefix = generator.Pick(0, 1) ? generator.Digits(3) + "." : "";
        const std::string number = generator.Digits(generator.Pick(0, 1) ? 4 : 40);
        const std::string next = Increment(number);
        const std::string zeros(static_cast<std::size_t>(generator.Pick(0, 3)), '0');
        const std::string tail = generator.Pick(0, 1) ? ".0" : "";
        SCOPED_TRACE(prefix + number);

        // n < n + 1 whatever its length; leading zeros and trailing zero parts change nothing.
        EXPECT_EQ(Compare(prefix + number, prefix + next), -1);
        EXPECT_EQ(Compare(prefix + zeros + next, prefix + number + tail), 1);
        EXPECT_EQ(Compare(prefix + zeros + number, prefix + number + tail), 0);
        // A later part counts only when the earlier ones are equal.
        EXPECT_EQ(Compare(prefix + next + ".0", prefix + number + ".99"), 1);
        EXPECT_EQ(Compare(prefix + number + ".1", prefix + number), 1);
    }
}

TEST(VersionOrder, AnyTextComparesWithoutFailing)
{
    // Text as the update information gives it: valid UTF-8 (the search refuses anything
    // else), any code point, dots and digits often.
    std::mt19937 random(77);
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<juce::juce_wchar> anyCodePoint(1, 0x10FFFF);
    std::vector<juce::String> texts{juce::String::fromUTF8("\xef\xbc\x91.\xd9\xa1"),
                                    ".",
                                    "..",
                                    "...1",
                                    "1..",
                                    juce::String::repeatedString("9", 300),
                                    juce::String::repeatedString("0", 300) + "1"};
    for (int i = 0; i < 300; ++i)
    {
        juce::String text;
        for (int n = length(random); n > 0; --n)
        {
            juce::juce_wchar c = anyCodePoint(random);
            const int k = kind(random);
            if (k == 0)
                c = '.';
            else if (k < 3)
                c = static_cast<juce::juce_wchar>('0' + c % 10);
            else if (c >= 0xD800 && c <= 0xDFFF)
                c = 'x'; // no surrogates in UTF-8
            text += juce::String::charToString(c);
        }
        texts.push_back(text);
    }
    for (const auto& a : texts)
        for (const auto& b : texts)
            ASSERT_EQ(Compare(a, b), -Compare(b, a)) << a << " vs " << b;
}

// A downloaded document may carry a version of any length. Walking it character by character
// from the start for every digit took quadratic time (hours for these two) on the message
// thread; one pass takes milliseconds.
TEST(VersionOrder, AMillionDigitsCompareInOnePass)
{
    const juce::String nines = juce::String::repeatedString("9", 1000000);
    EXPECT_EQ(Compare("1." + nines, "1." + nines + "0"), -1);
    EXPECT_EQ(Compare("1." + nines + "a", "1." + nines), 1);
}
