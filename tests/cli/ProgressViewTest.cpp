#include "cli/ProgressView.h"

#include "CtlFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace
{
using Clock = ProgressView::Clock;

// Drives a view through a whole update in virtual time: progress rises evenly over the
// transfer, with the closing pause after it, one call every step.
std::string Drive(bool terminal, std::chrono::milliseconds step)
{
    std::ostringstream out;
    ProgressView view(out, terminal);
    const Clock::time_point start{};
    const auto total = std::chrono::seconds(35);
    for (auto at = Clock::duration::zero(); at <= total; at += step)
    {
        const double seconds = std::chrono::duration<double>(at).count();
        const double progress = std::clamp((seconds - 0.6) / 30.72, 0.0, 1.0);
        view.Show(progress, start + at);
    }
    view.Finish();
    return out.str();
}
} // namespace

TEST(ProgressView, WithoutATerminalOnePlainLinePerTenthAndNoControlCharacters)
{
    const std::string out = Drive(false, std::chrono::milliseconds(100));
    EXPECT_FALSE(CtlFixture::HasControlCharacters(out)) << out;
    const std::vector<std::string> lines = CtlFixture::Lines(out);
    ASSERT_EQ(lines.size(), 10u) << out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "update: " + std::to_string((i + 1) * 10) + " % written");

    // A jump over several tenths still gives each of them its line, once.
    std::ostringstream jumped;
    ProgressView view(jumped, false);
    view.Show(0.35, Clock::time_point{});
    view.Show(0.35, Clock::time_point{} + std::chrono::seconds(1));
    view.Show(1.0, Clock::time_point{} + std::chrono::seconds(2));
    EXPECT_EQ(CtlFixture::Lines(jumped.str()).size(), 10u) << jumped.str();
}

TEST(ProgressView, OnATerminalOneBarRedrawnInPlaceAtMostTenTimesASecond)
{
    // Called every 10 ms for 35 s: at most one drawing per 100 ms.
    const std::string out = Drive(true, std::chrono::milliseconds(10));
    const auto draws = std::count(out.begin(), out.end(), '\r');
    EXPECT_GE(draws, 300);
    EXPECT_LE(draws, 351);
    // One line, ended when the update has ended.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(out.back(), '\n');
    const std::string last = out.substr(out.rfind('\r'));
    EXPECT_NE(last.find("100 %"), std::string::npos) << last;
    EXPECT_NE(last.find("finishing"), std::string::npos) << last;
    EXPECT_NE(last.find("0:00 left"), std::string::npos) << last;
    EXPECT_NE(out.find("writing"), std::string::npos);
    EXPECT_NE(out.find("preparing"), std::string::npos);
}

TEST(ProgressView, TheBarShowsPercentPhaseAndTimeLeft)
{
    EXPECT_EQ(ProgressView::Bar(0.5, 17.2, 10), "[#####.....]  50 %  writing    0:18 left");
    EXPECT_EQ(ProgressView::Bar(0.0, 33.4, 4), "[....]   0 %  preparing  0:34 left");
    EXPECT_EQ(ProgressView::Bar(1.0, 0.0, 4), "[####] 100 %  finishing  0:00 left");
    // Before the transfer: its whole length and the closing part are left.
    EXPECT_DOUBLE_EQ(ProgressView::SecondsLeft(0.0, 0.0, 0.0), 30.72 + 2.7);
    // Half-way at the nominal pace; at twice the pace, half the time.
    EXPECT_NEAR(ProgressView::SecondsLeft(0.5, 15.36, 0.0), 15.36 + 2.7, 1e-9);
    EXPECT_NEAR(ProgressView::SecondsLeft(0.5, 7.68, 0.0), 7.68 + 2.7, 1e-9);
    EXPECT_NEAR(ProgressView::SecondsLeft(1.0, 30.72, 1.0), 1.7, 1e-9);
    EXPECT_DOUBLE_EQ(ProgressView::SecondsLeft(1.0, 30.72, 5.0), 0.0);
}
