#pragma once

#include "platform/NameTable.h"
#include "sim/CallRecord.h"

#include <cstdint>
#include <string>

namespace sim
{
// Where the DAC is in a firmware update.
enum class UpdatePhase
{
    Idle,           // no update running
    Ready,          // ready (122) accepted
    Transfer,       // start (80) accepted, frames arriving
    Received,       // all 4,096 frames arrived intact
    Finished,       // finish (113) accepted, closing bytes arriving
    AwaitingReplug, // new image committed; the DAC reboots when plugged in again
    Failed          // a frame was corrupt: the transfer is void until the next ready
};
inline constexpr platform::Named<UpdatePhase> kUpdatePhaseNames[] = {
    {UpdatePhase::Idle, "idle"},         {UpdatePhase::Ready, "ready"},
    {UpdatePhase::Transfer, "transfer"}, {UpdatePhase::Received, "received"},
    {UpdatePhase::Finished, "finished"}, {UpdatePhase::AwaitingReplug, "awaiting re-plug"},
    {UpdatePhase::Failed, "failed"}};

// How the last update ended.
enum class UpdateOutcome
{
    None,        // none ran
    InProgress,  // one is running
    Committed,   // the whole image arrived intact and was written
    Corrupt,     // a frame failed its checks (sequence, block number, checksum)
    Interrupted, // the DAC was unplugged before the image was committed
    Incomplete   // finish arrived before the whole image
};
inline constexpr platform::Named<UpdateOutcome> kUpdateOutcomeNames[] = {
    {UpdateOutcome::None, "none"},
    {UpdateOutcome::InProgress, "in progress"},
    {UpdateOutcome::Committed, "committed"},
    {UpdateOutcome::Corrupt, "corrupt"},
    {UpdateOutcome::Interrupted, "interrupted"},
    {UpdateOutcome::Incomplete, "incomplete"}};

constexpr const char* ToString(UpdatePhase phase)
{
    return platform::NameOf(kUpdatePhaseNames, phase, "?");
}
constexpr const char* ToString(UpdateOutcome outcome)
{
    return platform::NameOf(kUpdateOutcomeNames, outcome, "?");
}

// A snapshot of one simulated DAC.
struct DacStatus
{
    DacId id = 0;
    std::string serial;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool plugged = false;
    int openConnections = 0;
    // The connection that holds the DAC's update messages (0: none).
    std::uint64_t updateHolder = 0;

    std::uint32_t streamingStatus = 0;
    std::uint32_t sampleRate = 0;
    std::uint8_t signalType = 0;
    std::uint8_t firmwareVersion = 0;  // version of the image the DAC runs
    std::uint8_t reportedFirmware = 0; // what command 98 answers now (0xFF while rebooting)

    UpdatePhase phase = UpdatePhase::Idle;
    std::uint32_t blocksReceived = 0; // intact frames of the current or last transfer
    std::uint32_t closingBytes = 0;
    UpdateOutcome lastOutcome = UpdateOutcome::None;
    std::string lastOutcomeDetail; // e.g. "checksum of block 17"
};
} // namespace sim
