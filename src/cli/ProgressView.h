#pragma once

#include <chrono>
#include <ostream>
#include <string>

// Shows the progress of an update. On a terminal: one bar redrawn in place (percent, phase,
// time left), at most ten times a second. Otherwise: one plain line per 10 %, with no control
// characters, so a log or a screen reader gets a few readable lines.
class ProgressView
{
public:
    using Clock = std::chrono::steady_clock;

    ProgressView(std::ostream& out, bool terminal);

    // The engine's progress (0.0 to 1.0) at the given time; call it often.
    void Show(double progress, Clock::time_point now);
    // Ends the bar's line (terminal), so that other text can follow; the next Show draws the
    // bar again on a line of its own.
    void Finish();

    // The pauses of a whole update around its transfer: ready and start before it, and
    // after it the finish, the closing bytes and the engine's closing pause.
    static constexpr double kBeforeTransferSeconds = 0.6;
    static constexpr double kTransferSeconds = 30.72;
    static constexpr double kAfterTransferSeconds = 2.7;

    // The phase words and the time-left estimate, for both forms.
    static const char* PhaseText(double progress);
    // Seconds left, from the progress and how long the transfer has taken so far.
    static double SecondsLeft(double progress, double transferSeconds, double finishingSeconds);
    static std::string Bar(double progress, double secondsLeft, int width);

private:
    std::ostream& m_out;
    const bool m_terminal;
    Clock::time_point m_lastDraw{};
    Clock::time_point m_transferStart{};
    Clock::time_point m_transferEnd{};
    bool m_transferStarted = false;
    bool m_transferEnded = false;
    bool m_drawn = false;
    int m_lastTenth = 0;
};
