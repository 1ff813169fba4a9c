#pragma once

#include "device/CVavoduControllerImp.h"
#include "device/CZQDacControl.h"
#include "support/PowerStatus.h"
#include "update/UpdateFailure.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

// The decisions of the firmware update that every front end makes alike (the window's Update
// button, the command line): whether the DAC's streaming state lets an update start, where
// the system file is and whether it is there, the texts that tell the user how it went, and
// the stable firmware read. Shows nothing and runs nothing itself: the front end shows the
// messages its own way and runs the engine (CSpiUpdate) on a worker thread.
class SystemUpdateFlow
{
public:
    SystemUpdateFlow() = delete;

    // A message for the user: a window shows it as a box with this icon, title and button.
    struct Message
    {
        enum class Icon
        {
            Warning,
            Information
        };
        Icon icon = Icon::Warning;
        juce::String title;
        juce::String text;
        juce::String button;
    };

    enum class Step
    {
        Run,              // go on: run the engine on the system file
        RefusedPlaying,   // the DAC streams audio (Running)
        RefusedNotReady,  // no DAC, or a state other than Stopped, Ready or Running
        SystemFileMissing // no file at the system file's path
    };

    struct Decision
    {
        Step step = Step::Run;
        Message message; // empty text when the step is Run
    };

    // Only Stopped and Ready go on; then the system file must exist.
    static Decision Decide(eVavoduStreamingState state, const juce::File& systemFile);

    // The message after a run, from the engine's error text (empty after success) and what
    // failed. A refusal of the driver because another program holds the DAC tells that, and
    // never to reconnect the DAC in the middle of the other program's write.
    static Message Outcome(const juce::String& engineError, const UpdateFailure& failure);

    // What to do before anything is asked or written, in this order: another program is
    // updating the DAC; the DAC waits to be plugged in again for its new firmware (it answers
    // 0xFF); the DAC already runs the file's version; the file's version is older than the
    // DAC's. Versions are compared only when both name one.
    enum class Precheck
    {
        Go,
        AnotherUpdater,
        AwaitingReplug,
        SameVersion,
        OlderFile
    };
    struct Allowances
    {
        bool reinstall = false; // same version: write it all the same
        bool older = false;     // older file: write it all the same
    };
    static Precheck CheckBeforeWrite(CZQDacControl::UpdateGrant grant, unsigned char firmware,
                                     std::optional<unsigned char> fileVersion,
                                     Allowances allowances);
    // Whether a firmware answer says the DAC has committed new firmware that runs once it is
    // plugged in again.
    static bool AwaitsReplug(unsigned char firmware);

    // The firmware version a system file carries, when the file passes the engine's checks.
    static std::optional<unsigned char> SystemFileVersion(const juce::File& systemFile);
    // The engine's file check alone, without a run: empty when the file would pass, else its
    // message.
    static juce::String CheckSystemFile(const juce::File& systemFile);

    // The system file that ships in the application's resources folder.
    static juce::File ShippedSystemFile();

    // Why an update must not start although the DAC and the file would allow it: the name of
    // the reason (as --json, the journal and info's list of what stands in the way name it)
    // and the message for the user. Nothing has been sent to the DAC when one is told.
    struct Refusal
    {
        const char* reason = "";
        Message message;
    };

    // The shipped system file damaged on disk: the file to write is the shipped one (by any
    // path to it), its header passes the engine's checks, and its SHA-256 is not the one the
    // build named. Nothing for any other file, and for one that fails the engine's checks
    // (the engine tells those with their own texts).
    static std::optional<Refusal> CheckShippedFile(const juce::File& systemFile);
    // The same against a given shipped file and its SHA-256.
    static std::optional<Refusal> CheckShippedFile(const juce::File& systemFile,
                                                   const juce::File& shippedFile,
                                                   const std::string& shippedSha256);
    // Whether the file is the shipped one, by any path (links too).
    static bool IsShippedFile(const juce::File& systemFile, const juce::File& shippedFile);

    // The computer runs on battery and its display device is a battery whose charge is below
    // LowBatteryPercent: a computer that dies during the write leaves the DAC with an
    // interrupted update. Nothing when the status is unknown (the update runs as it would
    // without a power service).
    static std::optional<Refusal> CheckPower(const PowerStatus& power);
    // Asks the power service (PowerStatus) and decides.
    static std::optional<Refusal> CheckPower();

    // The window's checks after Decide and before its progress window opens: the shipped
    // file, then the power.
    static std::optional<Refusal> CheckBeforeStart(const juce::File& systemFile);

    // The charge below which a computer on battery does not start an update. An update takes
    // at least 34 seconds; 10 % leaves a laptop minutes, not seconds.
    static constexpr double LowBatteryPercent = 10.0;

    static const char* const DamagedFileReason;
    static const char* const LowBatteryReason;
    static const char* const DamagedFileText;
    // The low-battery text, with the charge the power service told.
    static juce::String LowBatteryText(double percentage);

    // The firmware byte from two consecutive reads that agree, or 0 when 100 further reads
    // each differed from the one before. A DAC that cannot be read answers 0 each time and
    // gives 0 at once.
    static unsigned char ReadStableFirmwareVersion(const std::function<unsigned char()>& read);
    static unsigned char ReadStableFirmwareVersion(CZQDacControl& control);

    static constexpr int FirmwareReadRetries = 100;

    static const char* const ReconnectText;
    static const char* const RetrySuffix;
    static const char* const PlayingText;
    static const char* const NotConnectedText;
    static const char* const FileMissingText;
    static const char* const AnotherUpdaterText;
    static const char* const AwaitingReplugText;
    // Why sleep and shutdown wait while an update writes, as the desktop shows it.
    static const char* const SleepLockReason;
};
