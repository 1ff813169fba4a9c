#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One whole update of a system file on a fresh in-process simulated DAC (firmware 1.0.4), with
// one fault placed at one update message, judged by the rule every run must keep: it ends;
// it reports success exactly when the DAC committed the new image (which it then runs after a
// re-plug); otherwise the DAC keeps its old image and the error is one of the engine's four
// composed step texts; the progress never passes the blocks the DAC confirmed.
//
// The engine and the DAC control are process-wide singletons, so one process runs one update
// at a time; the sweep spreads its points over processes.
class SweepRun
{
public:
    // Where the fault meets message n (1-based; data bytes and commands counted together).
    enum class Kind
    {
        Lost, // the DAC drops off the bus right after answering message n
        Call, // the driver call of message n fails
        Reply // message n, a command, is answered with a wrong reply
    };

    enum class Verdict
    {
        Succeeded,
        Failed,
        Broken,       // the rule did not hold
        NotApplicable // a wrong reply to a data byte: data bytes have no reply
    };

    struct Result
    {
        Verdict verdict = Verdict::NotApplicable;
        std::string detail; // why the rule broke, or the error text of a failed run
    };

    // Messages of a whole fault-free update: ready, start, 4,096 frames of 11 data bytes each
    // followed by one status poll, finish and 11 closing bytes.
    static constexpr std::uint32_t kMessages = 2 + 4096 * 12 + 1 + 11;

    // fileBytes: the whole system file (header and payload).
    explicit SweepRun(std::vector<unsigned char> fileBytes, std::string filePath);

    Result Run(Kind kind, std::uint32_t message) const;
    // The fault-free run, to check the harness itself before any point.
    Result RunWithoutFault() const;

    static const char* Name(Kind kind);
    static bool Parse(const std::string& text, Kind& kind);

private:
    Result RunOnce(Kind kind, std::uint32_t message, bool inject) const;

    std::vector<unsigned char> m_payload;
    std::string m_path;
};
