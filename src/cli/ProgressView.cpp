/*
 * Shows update progress either as one bar redrawn in place on a terminal or as one line per tenth
 * elsewhere. Show records when the transfer starts (the first progress above zero) and ends
 * (progress 1.0), so that SecondsLeft can estimate the time left from the transfer's own pace plus
 * the fixed pause after it. Bar builds the line from PhaseText and that estimate, and Finish ends
 * the line so that other text can follow.
 */
#include "cli/ProgressView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

double Seconds(ProgressView::Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}
} // namespace

ProgressView::ProgressView(std::ostream& out, bool terminal) : m_out(out), m_terminal(terminal)
{
}

const char* ProgressView::PhaseText(double progress)
{
    if (progress <= 0.0)
        return "preparing";
    if (progress < 1.0)
        return "writing";
    return "finishing";
}

double ProgressView::SecondsLeft(double progress, double transferSeconds, double finishingSeconds)
{
    // Before any transfer the estimate is the whole nominal transfer plus the closing pause: 30.72
    // + 2.7 = 33.42 s.
    if (progress <= 0.0)
        return kTransferSeconds + kAfterTransferSeconds;
    // After the transfer only the closing pause is left, counted down from the moment progress
    // reached 1.0 and held at zero once it has passed.
    if (progress >= 1.0)
        return std::max(0.0, kAfterTransferSeconds - finishingSeconds);
    // The transfer's own pace so far, once there is enough of it to go by.
    double pace = kTransferSeconds;
    // Below 5 % the measured pace is too short to go by. Example: half done after 16 s gives a
    // pace of 32 s, so 0.5 × 32 + 2.7 = 18.7 s left.
    if (progress >= 0.05 && transferSeconds > 0.0)
        pace = transferSeconds / progress;
    return (1.0 - progress) * pace + kAfterTransferSeconds;
}

std::string ProgressView::Bar(double progress, double secondsLeft, int width)
{
    const double clamped = std::clamp(progress, 0.0, 1.0);
    // floor shows only completed parts: 0.999 gives 29 of 30 marks and 99 %.
    const int filled = static_cast<int>(std::floor(clamped * width));
    const int percent = static_cast<int>(std::floor(clamped * 100.0));
    // Time is rounded up, so 18.7 s shows as 0:19.
    const int left = static_cast<int>(std::ceil(secondsLeft));
    char tail[64];
    std::snprintf(tail, sizeof(tail), "] %3d %%  %-9s  %d:%02d left", percent, PhaseText(progress),
                  left / 60, left % 60);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.') + tail;
}

void ProgressView::Show(double progress, Clock::time_point now)
{
    // Clamping keeps out-of-range engine values from skewing the bar, the tenths and the start and
    // end times.
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress > 0.0 && !m_transferStarted)
    {
        m_transferStarted = true;
        m_transferStart = now;
    }
    if (progress >= 1.0 && !m_transferEnded)
    {
        m_transferEnded = true;
        m_transferEnd = now;
    }

    if (!m_terminal)
    {
        // The small epsilon keeps a value such as 0.3 that is computed as 0.2999… from falling to
        // the lower tenth. Each tenth passed since the last call gets its own line, so a jump from
        // 0.05 to 0.35 prints 10, 20 and 30 %; 0 % is never printed.
        const int tenth = static_cast<int>(std::floor(progress * 10.0 + 1e-9));
        for (int step = m_lastTenth + 1; step <= tenth; ++step)
            m_out << "update: " << step * 10 << " % written" << std::endl;
        m_lastTenth = std::max(m_lastTenth, tenth);
        return;
    }

    // The first draw always happens; later ones wait at least 100 ms after the previous draw.
    if (m_drawn && now - m_lastDraw < kRedrawInterval)
        return;
    // Once progress reaches 1.0 the transfer time freezes at its end, so the finishing countdown
    // starts from a fixed point.
    const double transfer = m_transferStarted
                                ? Seconds((m_transferEnded ? m_transferEnd : now) - m_transferStart)
                                : 0.0;
    const double finishing = m_transferEnded ? Seconds(now - m_transferEnd) : 0.0;
    // Carriage return and erase-to-end-of-line redraw the one line in place.
    m_out << "\r" << Bar(progress, SecondsLeft(progress, transfer, finishing), kBarWidth)
          << "\x1b[K" << std::flush;
    m_lastDraw = now;
    m_drawn = true;
}

void ProgressView::Finish()
{
    if (m_terminal && m_drawn)
        m_out << std::endl;
    // Clearing m_drawn makes the next Show draw at once, on the new line, whatever the redraw
    // interval.
    m_drawn = false;
}
