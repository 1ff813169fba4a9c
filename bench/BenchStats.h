#pragma once

// What every benchmark reports of a figure measured in rounds: the median of the per-round
// values with their interquartile range, and whether the goal is met given that spread.
//
// A figure that compares two things (a ratio, or a difference of CPU shares) is measured in
// rounds that take both sides close together in time (alternating, or side by side), so that
// a change in the machine's load falls on both sides of one round alike; each round gives
// one value, and the spread of those values says how far one run can be trusted.
//
// Verdict on a goal "at most L" (the only kind the figures have):
//   met        the upper quartile is at most L: three rounds in four meet the goal, and so
//              does the middle half of them as a whole;
//   not met    the lower quartile is above L: three rounds in four miss it;
//   undecided  the interquartile range straddles L: this run cannot tell, run it again on a
//              quieter machine or with more rounds.
//
// Each result is printed as one machine-readable line, which scripts/bench.sh collects into
// its table (fields separated by '|', none of them containing one):
//   result|<id>|<figure>|<median>|<q1>|<q3>|<rounds>|<goal>|<verdict>|<details>
// <goal> is "<= L" or "-" (no numeric goal; then the verdict is "-" too).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench
{
struct Spread
{
    double median = 0;
    double q1 = 0;
    double q3 = 0;
    std::size_t rounds = 0;
};

// The value below which the fraction p of the sorted values lies, interpolating linearly
// between neighbours (the common "type 7" quantile).
inline double Quantile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const double position = p * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const auto above = std::min(below + 1, sorted.size() - 1);
    const double fraction = position - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

inline Spread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    Spread spread;
    spread.rounds = values.size();
    spread.median = Quantile(values, 0.5);
    spread.q1 = Quantile(values, 0.25);
    spread.q3 = Quantile(values, 0.75);
    return spread;
}

// The per-round ratios of two sides measured round by round (same length, same order).
inline std::vector<double> Ratios(const std::vector<double>& numerators,
                                  const std::vector<double>& denominators)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(numerators.size(), denominators.size()); ++i)
        if (denominators[i] > 0)
            ratios.push_back(numerators[i] / denominators[i]);
    return ratios;
}

// A goal "at most limit", or none.
using Goal = std::optional<double>;

inline const char* Verdict(const Spread& spread, const Goal& atMost)
{
    if (!atMost || spread.rounds == 0)
        return "-";
    if (spread.q3 <= *atMost)
        return "met";
    if (spread.q1 > *atMost)
        return "not met";
    return "undecided";
}

// Prints the result line and a line for people; precision is the number of decimals.
inline void Report(const std::string& id, const std::string& figure, const Spread& spread,
                   const Goal& atMost, int precision, const std::string& details = {})
{
    const auto number = [precision](double value)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", precision, value);
        return std::string(text);
    };
    const std::string goal = atMost ? "<= " + number(*atMost) : "-";
    const char* const verdict = Verdict(spread, atMost);
    std::printf("%s: median %s, IQR %s to %s over %zu rounds; goal %s: %s\n", figure.c_str(),
                number(spread.median).c_str(), number(spread.q1).c_str(), number(spread.q3).c_str(),
                spread.rounds, goal.c_str(), verdict);
    std::printf("result|%s|%s|%s|%s|%s|%zu|%s|%s|%s\n", id.c_str(), figure.c_str(),
                number(spread.median).c_str(), number(spread.q1).c_str(), number(spread.q3).c_str(),
                spread.rounds, goal.c_str(), verdict, details.c_str());
    std::fflush(stdout);
}
} // namespace bench
