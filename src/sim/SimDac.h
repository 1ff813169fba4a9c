#pragma once

#include "platform/KernelMessages.h"
#include "sim/DacConfig.h"
#include "sim/DacStatus.h"
#include "sim/MethodShape.h"
#include "sim/ScriptedReply.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace sim
{
// One simulated DAC as its driver's user client sees it: the driver's per-device state
// (generic info, status, rate, version) and the DAC's firmware with its command set and the
// update state machine. Not thread-safe: the kernel serialises every use.
class SimDac
{
public:
    SimDac(DacId id, const DacConfig& config);

    DacId GetId() const { return m_id; }
    const DacConfig& GetConfig() const { return m_config; }
    DacConfig& GetConfig() { return m_config; }

    // Plug events: plugging boots the flashed image; unplugging interrupts an update.
    void OnPlug();
    void OnUnplug();

    // Answers one method call, which has the shape of its selector (checked by the kernel
    // against the same table). unplug: the DAC drops off the bus (scripted), either instead
    // of answering (the reply then carries the failure) or right after it answered.
    struct CallResult
    {
        platform::CallMethodReply reply;
        bool unplug = false;
    };
    CallResult Call(const platform::CallMethodRequest& request, const MethodShape& shape);

    void SetDriverVersionReplyLength(std::uint32_t length) { m_versionReplyLength = length; }
    void ScriptCommand(std::uint8_t command, std::vector<ScriptedReply> replies, bool repeat);
    void UnplugAtBlock(std::uint32_t block) { m_unplugAtBlock = block; }
    // Drops off the bus right after answering the nth update message from now: data bytes
    // and the update's commands (ready, start, status, finish) count together. 0 clears it.
    void UnplugAfterMessages(std::uint32_t count) { m_unplugAfterMessages = count; }
    // The next transfer that arrives whole and intact is answered as usual, but the DAC
    // does not take the image: plugged in again, it boots its old firmware.
    void KeepOldFirmware() { m_keepOldFirmware = true; }
    void ClearScripts();

    // Snapshot of the update and firmware fields (the kernel adds plug state).
    void FillStatus(DacStatus& status) const;
    const std::vector<std::uint8_t>& GetRunningImage() const { return m_runningImage; }
    // Between an accepted ready command and the end of the run (the last closing byte, a
    // corrupt frame, a refused finish, or the DAC unplugged).
    bool IsUpdating() const;

private:
    // What a custom message (selector 29) does. The reply is the whole reply message (type
    // and body); the caller cuts it to the capacity offered.
    struct MessageResult
    {
        platform::Status status = platform::kStatusSuccess;
        std::vector<std::uint8_t> reply;
        bool unplugNow = false;   // the DAC drops off the bus (scripted) instead of answering
        bool unplugAfter = false; // the DAC answered, then drops off the bus (scripted)
    };
    MessageResult HandleMessage(const std::vector<std::uint8_t>& request);

    // Selector-level state.
    std::vector<std::uint8_t> DriverInfoRecord() const;
    std::vector<std::uint8_t> StatusRecord() const;
    std::vector<std::uint8_t> PinList(std::uint64_t capacity) const;
    // Selector 28: false for a signal status other than PCM or DSD or an unsupported rate.
    bool SetSignalStatus(std::uint64_t signalStatus, std::uint64_t rate);

    enum class FrameStep
    {
        Start,
        BlockNumber,
        Payload,
        Checksum
    };
    struct Script
    {
        std::deque<ScriptedReply> replies;
        std::vector<ScriptedReply> cycle;
        std::size_t next = 0;
    };

    std::uint8_t Answer(std::uint8_t command);
    bool ReceiveDataByte(std::uint8_t byte); // true: drop off the bus now
    void ReceiveFrameByte(std::uint8_t byte);
    void FailTransfer(UpdateOutcome outcome, const std::string& detail);
    void ResetTransfer();
    bool TakeScripted(std::uint8_t command, ScriptedReply& reply);
    // Counts one answered update message; true when it is the one to unplug after.
    bool CountUpdateMessage();

    const DacId m_id;
    DacConfig m_config;
    std::uint32_t m_versionReplyLength;

    // Plain storage of the records the application never interprets.
    std::uint32_t m_sampleOffset = 64;
    std::uint32_t m_mixerBypass = 0;
    std::uint32_t m_passThrough = 0;

    std::vector<std::uint8_t> m_runningImage; // what the DAC booted
    std::vector<std::uint8_t> m_flashImage;   // what boots at the next plug-in
    std::vector<std::uint8_t> m_staged;       // the image being received

    UpdatePhase m_phase = UpdatePhase::Idle;
    UpdateOutcome m_lastOutcome = UpdateOutcome::None;
    std::string m_lastOutcomeDetail;
    FrameStep m_step = FrameStep::Start;
    std::uint32_t m_blocks = 0; // intact frames so far
    std::array<std::uint8_t, 8> m_payload{};
    std::size_t m_payloadBytes = 0;
    std::uint32_t m_closingBytes = 0;
    std::uint32_t m_unplugAtBlock = 0;
    std::uint32_t m_unplugAfterMessages = 0;
    bool m_keepOldFirmware = false;
    std::map<std::uint8_t, Script> m_scripts;
};
} // namespace sim
