/*
 * Turns what a front end knows into the update's choices and texts, with no object and no state of
 * its own. Decide gates a run on the streaming state and on the file being there. CheckBeforeStart
 * then refuses a damaged shipped file or a low battery, and CheckBeforeWrite weighs the DAC's
 * firmware byte against the file's. Outcome words the engine's result once the run has ended. The
 * file checks reuse CSpiUpdate's static reader, so they give the same texts a run would.
 */
#include "update/SystemUpdateFlow.h"

#include "ProductInfo.h"
#include "ShippedFile.h"
#include "device/CZQDacControl.h"
#include "protocol/DacProtocol.h"
#include "support/ResourceFolder.h"
#include "update/CSpiUpdate.h"
#include "update/SystemFileDigest.h"
#include "update/UpdateBlockers.h"

#include <cmath>
#include <filesystem>

const char* const SystemUpdateFlow::ReconnectText = "Please reconnect VUXA USBDAC.";
const char* const SystemUpdateFlow::RetrySuffix = " Please reconnect VUXA USBDAC and retry again.";
const char* const SystemUpdateFlow::PlayingText =
    "Please shutdown the audio playback application that use VUXA USBDAC before update.";
const char* const SystemUpdateFlow::NotConnectedText =
    "Please make sure your computer is connected to VUXA USBDAC.";
const char* const SystemUpdateFlow::FileMissingText = "System file does Not Exist!";
const char* const SystemUpdateFlow::AnotherUpdaterText =
    "Another program is updating VUXA USBDAC. Please wait until it has finished and keep VUXA "
    "USBDAC connected.";
const char* const SystemUpdateFlow::AwaitingReplugText =
    "VUXA USBDAC has new firmware that runs once it is plugged in again. Please reconnect VUXA "
    "USBDAC.";
const char* const SystemUpdateFlow::SleepLockReason = "Writing new firmware into the DAC";
// The refusal names are taken from UpdateBlockers, so a refusal told here carries the same name
// that UpdateBlockers gives it.
const char* const SystemUpdateFlow::DamagedFileReason =
    UpdateBlockers::ReasonName(UpdateBlockers::Reason::DamagedFile);
const char* const SystemUpdateFlow::LowBatteryReason =
    UpdateBlockers::ReasonName(UpdateBlockers::Reason::LowBattery);
const char* const SystemUpdateFlow::DamagedFileText =
    "The system file is damaged: it is not the file this updater was shipped with. Nothing was "
    "written to VUXA USBDAC. Please reinstall the updater's package.";

namespace
{
SystemUpdateFlow::Message Warning(const char* title, const juce::String& text, const char* button)
{
    return {SystemUpdateFlow::Message::Icon::Warning, title, text, button};
}
} // namespace

SystemUpdateFlow::Decision SystemUpdateFlow::Decide(eVavoduStreamingState state,
                                                    const juce::File& systemFile)
{
    // Running is tested first so that a streaming DAC gets its own text; every state other than
    // Stopped or Ready then reads as not connected.
    if (state == eVavoduStreamingStateRunning)
        return {Step::RefusedPlaying, Warning("System Update", PlayingText, "OK")};
    if (state != eVavoduStreamingStateStopped && state != eVavoduStreamingStateReady)
        return {Step::RefusedNotReady, Warning("System Update", NotConnectedText, "OK")};
    // Only existence is checked here; the header and size checks come later, through
    // CheckSystemFile or the engine's run.
    if (!systemFile.existsAsFile())
        return {Step::SystemFileMissing, Warning("Error", FileMissingText, "Close")};
    return {Step::Run, {}};
}

SystemUpdateFlow::Message SystemUpdateFlow::Outcome(const juce::String& engineError,
                                                    const UpdateFailure& failure)
{
    // Exclusive access is checked before the text, because the engine fills a text for this
    // failure too, and RetrySuffix would ask the user to reconnect in the middle of the other
    // program's write.
    if (failure.cause == UpdateFailure::Cause::ExclusiveAccess)
        return Warning("System Update", AnotherUpdaterText, "OK");
    if (engineError.isNotEmpty())
        return Warning("Error", engineError + RetrySuffix, "Close");
    return {Message::Icon::Information, "System Update Finished", ReconnectText, "OK"};
}

bool SystemUpdateFlow::AwaitsReplug(unsigned char firmware)
{
    return firmware == protocol::kFirmwareRebooting;
}

SystemUpdateFlow::Precheck
SystemUpdateFlow::CheckBeforeWrite(CZQDacControl::UpdateGrant grant, unsigned char firmware,
                                   std::optional<unsigned char> fileVersion, Allowances allowances)
{
    if (grant == CZQDacControl::UpdateGrant::AnotherProgram)
        return Precheck::AnotherUpdater;
    // A DAC waiting to be plugged in again is reported before any comparison, because its byte is
    // then the rebooting answer rather than a running version.
    if (AwaitsReplug(firmware))
        return Precheck::AwaitingReplug;
    const bool namesVersion = protocol::FirmwareVersionText(firmware) != protocol::kNoVersionText;
    // A firmware byte without version text, or a file that fails the engine's checks, cannot be
    // compared, so the write goes ahead.
    if (!namesVersion || !fileVersion)
        return Precheck::Go;
    // With firmware 5, a file of 5 gives SameVersion unless reinstall is allowed, a file of 4
    // gives OlderFile unless older is allowed, and a file of 6 falls through to Go.
    if (*fileVersion == firmware && !allowances.reinstall)
        return Precheck::SameVersion;
    if (*fileVersion < firmware && !allowances.older)
        return Precheck::OlderFile;
    return Precheck::Go;
}

std::optional<unsigned char> SystemUpdateFlow::SystemFileVersion(const juce::File& systemFile)
{
    return CSpiUpdate::SystemFileVersion(systemFile);
}

juce::String SystemUpdateFlow::CheckSystemFile(const juce::File& systemFile)
{
    const auto checked = CSpiUpdate::CheckSystemFile(systemFile);
    // Success becomes an empty string, which CheckShippedFile reads as a passing file.
    return checked ? juce::String() : juce::String(checked.error().text);
}

juce::File SystemUpdateFlow::ShippedSystemFile()
{
    return ResourceFolder::get().getChildFile(ProductInfo::kSystemFileName);
}

bool SystemUpdateFlow::IsShippedFile(const juce::File& systemFile, const juce::File& shippedFile)
{
    std::error_code error;
    // The error_code overload does not throw: when either path does not exist it sets the error
    // and returns false, so a missing shipped file never counts as the shipped one.
    return std::filesystem::equivalent(systemFile.getFullPathName().toStdString(),
                                       shippedFile.getFullPathName().toStdString(), error) &&
           !error;
}

std::optional<SystemUpdateFlow::Refusal>
SystemUpdateFlow::CheckShippedFile(const juce::File& systemFile, const juce::File& shippedFile,
                                   const std::string& shippedSha256)
{
    // A different file, or one that fails the header checks, gets no refusal here, which leaves
    // the engine's own message to tell it.
    if (!IsShippedFile(systemFile, shippedFile) || CheckSystemFile(systemFile).isNotEmpty())
        return std::nullopt;
    // Sha256 gives nothing for an unreadable, oversized or growing file; nothing never equals the
    // shipped digest, so such a file is refused as damaged.
    if (SystemFileDigest::Sha256(systemFile) == shippedSha256)
        return std::nullopt;
    return Refusal{DamagedFileReason, Warning("System Update", DamagedFileText, "OK")};
}

std::optional<SystemUpdateFlow::Refusal>
SystemUpdateFlow::CheckShippedFile(const juce::File& systemFile)
{
    return CheckShippedFile(systemFile, ShippedSystemFile(), ShippedFile::kSha256);
}

juce::String SystemUpdateFlow::LowBatteryText(double percentage)
{
    // The charge is floored, so 9.7 % shows as 9 % and is never rounded up to the 10 % limit it
    // failed.
    const int shown = static_cast<int>(std::floor(percentage));
    return "The computer runs on its battery, which is at " + juce::String(shown) + " %, below " +
           juce::String(static_cast<int>(LowBatteryPercent)) +
           " %. An update takes at least 34 seconds, and a computer that goes off during it "
           "leaves VUXA USBDAC with an interrupted update. Nothing was written to VUXA USBDAC. "
           "Please connect the computer's power supply, then update again.";
}

std::optional<SystemUpdateFlow::Refusal> SystemUpdateFlow::CheckPower(const PowerStatus& power)
{
    // A refusal needs all four conditions. An unknown status, mains power, a display device that
    // is not a battery, or a charge of 10 % or more each let the update go. The negated comparison
    // also lets a NaN charge through.
    if (!power.IsKnown() || !power.OnBattery() ||
        power.DisplayType() != PowerStatus::kTypeBattery ||
        !(power.Percentage() < LowBatteryPercent))
        return std::nullopt;
    return Refusal{LowBatteryReason,
                   Warning("System Update", LowBatteryText(power.Percentage()), "OK")};
}

std::optional<SystemUpdateFlow::Refusal> SystemUpdateFlow::CheckPower()
{
    return CheckPower(PowerStatus());
}

std::optional<SystemUpdateFlow::Refusal>
SystemUpdateFlow::CheckBeforeStart(const juce::File& systemFile)
{
    // The damaged-file check comes first, so a damaged shipped file on a low battery is reported
    // as damaged.
    if (auto damaged = CheckShippedFile(systemFile))
        return damaged;
    return CheckPower();
}

unsigned char
SystemUpdateFlow::ReadStableFirmwareVersion(const std::function<unsigned char()>& read)
{
    // The first read only seeds the comparison. A DAC steady at 7 gives 7 after two reads. One
    // that alternates 3, 4, 3 … is read 101 times and gives 0.
    auto previous = read();
    for (int attempt = 0; attempt < FirmwareReadRetries; ++attempt)
    {
        const auto current = read();
        if (current == previous)
            return current;
        previous = current;
    }
    return 0;
}

unsigned char SystemUpdateFlow::ReadStableFirmwareVersion(CZQDacControl& control)
{
    // The lambda holds control by reference only for the length of this call; nothing keeps it
    // afterwards.
    return ReadStableFirmwareVersion([&control] { return control.GetFirmwareVersion(); });
}
