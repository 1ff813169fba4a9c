#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

// The logger of every test executable. JUCE's assertions (and its leak detector, which runs
// at static destruction) arrive here as "JUCE Assertion failure ..." lines when assertions
// are on: inside a test they fail that test; outside one they make the process exit
// non-zero. Every line is also written to stderr, as JUCE does without a logger.
class AssertionLogger final : public juce::Logger
{
public:
    // Installs the process's one logger; it is never destroyed, so it still hears the leak
    // detector after main() has returned.
    static AssertionLogger& Install();

    AssertionLogger() = default;

    // Main's exit code: non-zero when an assertion failed outside a test.
    int ExitCode(int testResult) const;

    // After main() has returned the exit code can only be changed by leaving at once.
    void MainEnded();

    void logMessage(const juce::String& message) override;

    // While one lives, assertions raised in the named JUCE source file are counted instead
    // of failing: for a test that provokes one on purpose.
    class Expected
    {
    public:
        explicit Expected(const char* sourceFile);
        ~Expected();
        Expected(const Expected&) = delete;
        Expected& operator=(const Expected&) = delete;

        int Count() const;
    };

    static constexpr const char* AssertionPrefix = "JUCE Assertion failure";

private:
    std::mutex m_expectedLock;
    juce::String m_expectedFile;
    int m_iExpectedCount = 0;
    std::atomic<bool> m_bFailedOutsideTest{false};
    std::atomic<bool> m_bMainEnded{false};
};
