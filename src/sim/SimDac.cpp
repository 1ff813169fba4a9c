/*
 * Simulates one DAC behind a platform method-call interface and tracks its firmware-update state.
 * Call dispatches on the selector. Most selectors return records built from the config or store a
 * setting. The custom-command selector goes through HandleMessage, where command messages get
 * Answer's reply unless a script from ScriptCommand replaces it, and data-byte messages drive the
 * update machine. That machine runs Ready, Transfer, Received, Finished, AwaitingReplug (or
 * Failed), assembles checksummed frames into a staged image and writes it to flash after the
 * closing bytes. OnPlug boots flash, OnUnplug abandons an update, and FillStatus reports the
 * state.
 */
#include "sim/SimDac.h"

#include "sim/FirmwareImage.h"

#include <algorithm>
#include <cstring>

namespace sim
{
namespace
{
using namespace protocol;

// Four pins, numbered 1 to 4.
constexpr std::uint32_t kPinCount = 4;

// Copies the four bytes of value in host byte order, so the caller must supply at least four
// writable bytes.
void PutWord(std::uint8_t* at, std::uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
}

std::vector<std::uint8_t> WordBytes(std::uint32_t value)
{
    std::vector<std::uint8_t> bytes(sizeof value);
    PutWord(bytes.data(), value);
    return bytes;
}

// Gives a zero-filled message of full size with the type echoed in its first word; callers write
// any answer from offset 4 onward.
std::vector<std::uint8_t> ReplyMessage(std::uint32_t type)
{
    std::vector<std::uint8_t> reply(kMessageSize, 0);
    PutWord(reply.data(), type);
    return reply;
}
} // namespace

// A configured image is used only when it has exactly the image size; otherwise one is built from
// the version number. Flash starts equal to the running image, and the staged buffer is sized up
// front so block copies at any block offset stay in range.
SimDac::SimDac(DacId id, const DacConfig& config)
    : m_id(id), m_config(config), m_versionReplyLength(kMessageSize)
{
    m_runningImage = m_config.firmwareImage.size() == kFirmwareImageSize
                         ? m_config.firmwareImage
                         : MakeFirmwareImage(m_config.firmwareVersion);
    m_flashImage = m_runningImage;
    m_staged.assign(kFirmwareImageSize, 0);
}

void SimDac::OnPlug()
{
    // Power-on boots whatever is in flash: after a committed update, the received image.
    m_runningImage = m_flashImage;
    // Only the wait after a commit ends here; a Failed phase is left for OnUnplug to clear.
    if (m_phase == UpdatePhase::AwaitingReplug)
        m_phase = UpdatePhase::Idle;
}

void SimDac::OnUnplug()
{
    // In-progress phases record Interrupted with the block count and discard staged data. Failed
    // returns to Idle but keeps its outcome, and AwaitingReplug is kept so the next OnPlug boots
    // the new flash.
    switch (m_phase)
    {
    case UpdatePhase::Ready:
    case UpdatePhase::Transfer:
    case UpdatePhase::Received:
    case UpdatePhase::Finished:
        m_lastOutcome = UpdateOutcome::Interrupted;
        m_lastOutcomeDetail = "unplugged after " + std::to_string(m_blocks) + " blocks";
        ResetTransfer();
        m_phase = UpdatePhase::Idle;
        break;
    case UpdatePhase::Failed:
        m_phase = UpdatePhase::Idle;
        break;
    case UpdatePhase::Idle:
    case UpdatePhase::AwaitingReplug:
        break;
    }
}

SimDac::CallResult SimDac::Call(const platform::CallMethodRequest& request,
                                const MethodShape& shape)
{
    CallResult result;
    platform::CallMethodReply& reply = result.reply;
    const auto& in = request.scalarInput;
    switch (request.selector)
    {
    // Accepted with no effect and no output.
    case kSelectorClientOpen:
    case kSelectorClientClose:
    case kSelectorSendMidiMsg:
    case kSelectorSetMixerOutputVolumes:
    case kSelectorSetMixerConnections:
        break;
    case kSelectorGetDriverInfo:
        reply.structureOutput = DriverInfoRecord();
        break;
    case kSelectorGetStatusInfo:
        reply.structureOutput = StatusRecord();
        break;
    case kSelectorGetMidiSetupInfo:
    case kSelectorQueryStatistics:
    case kSelectorGetDeviceProperties:
    case kSelectorGetSpdifInStatus:
    case kSelectorGetSpdifOutStatus:
        // Records the application passes through: zeros of the table's size.
        reply.structureOutput.assign(shape.structureOutSize, 0);
        break;
    case kSelectorGetSampleOffset:
        reply.scalarOutput.push_back(m_sampleOffset);
        break;
    case kSelectorSetSampleOffset:
        // Zero is refused; other values are truncated to 32 bits.
        if (in[0] == 0)
            reply.status = platform::kStatusBadArgument;
        else
            m_sampleOffset = static_cast<std::uint32_t>(in[0]);
        break;
    case kSelectorGetSpdifPassThrough:
        reply.structureOutput = WordBytes(m_passThrough);
        break;
    case kSelectorSetSpdifPassThrough:
        std::memcpy(&m_passThrough, request.structureInput.data(), sizeof m_passThrough);
        break;
    case kSelectorGetPinList:
        // The pin count depends on the caller's output capacity, not on a fixed reply size.
        reply.structureOutput = PinList(request.structureOutputCapacity);
        break;
    case kSelectorGetPinLevels:
    case kSelectorGetMixerOutputVolumes:
    case kSelectorGetMixerConnections:
        // These getters echo the caller's input record unchanged.
        reply.structureOutput = request.structureInput;
        break;
    case kSelectorGetMixerBypassVolume:
        reply.scalarOutput.push_back(m_mixerBypass);
        break;
    case kSelectorSetMixerBypassVolume:
        // Only 0 and 1 are accepted.
        if (in[0] > 1)
            reply.status = platform::kStatusBadArgument;
        else
            m_mixerBypass = static_cast<std::uint32_t>(in[0]);
        break;
    case kSelectorSetSignalStatus:
        if (!SetSignalStatus(in[0], in[1]))
            reply.status = platform::kStatusBadArgument;
        break;
    case kSelectorCustomCommand:
    {
        MessageResult message = HandleMessage(request.structureInput);
        reply.status = message.status;
        reply.structureOutput = std::move(message.reply);
        // With a capacity of 4, only the echoed type word survives.
        if (reply.structureOutput.size() > request.structureOutputCapacity)
            reply.structureOutput.resize(request.structureOutputCapacity);
        // Set both when the device vanishes mid-call, which leaves no reply, and after a counted
        // message whose reply is still returned.
        result.unplug = message.unplugNow || message.unplugAfter;
        break;
    }
    default:
        reply.status = platform::kStatusUnsupported;
        break;
    }
    return result;
}

SimDac::MessageResult SimDac::HandleMessage(const std::vector<std::uint8_t>& request)
{
    MessageResult result;
    std::uint32_t type = 0;
    std::memcpy(&type, request.data(), sizeof type);
    // A request of four bytes or fewer yields byte0 = 0.
    const std::uint8_t byte0 = request.size() > 4 ? request[4] : 0;

    switch (type)
    {
    case kMessageDataByte:
        // On an injected unplug the byte is not processed, and the call fails with kStatusNoDevice
        // and an empty reply.
        result.unplugNow = ReceiveDataByte(byte0);
        if (result.unplugNow)
            result.status = platform::kStatusNoDevice;
        else
        {
            result.reply = ReplyMessage(type);
            result.unplugAfter = CountUpdateMessage();
        }
        return result;
    case kMessageCommand:
    {
        ScriptedReply scripted;
        // Consumes one scripted reply, so one-shot scripts advance even when the call then fails.
        const bool isScripted = TakeScripted(byte0, scripted);
        if (isScripted && scripted.status != platform::kStatusSuccess)
        {
            // A failed call: the command never reached the DAC.
            result.status = scripted.status;
            return result;
        }
        // The DAC handles the command in any case; a script only replaces its answer.
        const std::uint8_t answer = Answer(byte0);
        result.reply = ReplyMessage(type);
        result.reply[4] = isScripted ? scripted.answer : answer;
        // Only the four update commands count toward the message-based unplug; scripted failures
        // returned above never count.
        if (byte0 == kCommandUpdateReady || byte0 == kCommandUpdateStart ||
            byte0 == kCommandUpdateStatus || byte0 == kCommandUpdateFinish)
            result.unplugAfter = CountUpdateMessage();
        return result;
    }
    case kMessageDriverVersion:
        result.reply = ReplyMessage(type);
        std::copy(m_config.driverVersion.begin(), m_config.driverVersion.end(),
                  result.reply.begin() + 4);
        // The reply is cut to the configured length, capped at the message size; a length of 4
        // leaves only the type.
        result.reply.resize(std::min<std::size_t>(m_versionReplyLength, kMessageSize));
        return result;
    default:
        result.status = platform::kStatusBadArgument;
        return result;
    }
}

// Writes each configured word at a 4-byte stride from offset 0; the rest of the record stays zero.
std::vector<std::uint8_t> SimDac::DriverInfoRecord() const
{
    std::vector<std::uint8_t> record(kDriverInfoSize, 0);
    for (std::size_t i = 0; i < m_config.driverInfo.size(); ++i)
        PutWord(record.data() + 4 * i, m_config.driverInfo[i]);
    return record;
}

// Streaming status goes at offset 0 and sample rate at offset 4; all other bytes are zero.
std::vector<std::uint8_t> SimDac::StatusRecord() const
{
    std::vector<std::uint8_t> record(kStatusInfoSize, 0);
    PutWord(record.data(), m_config.streamingStatus);
    PutWord(record.data() + 4, m_config.sampleRate);
    return record;
}

std::vector<std::uint8_t> SimDac::PinList(std::uint64_t capacity) const
{
    // The result is the number of whole addresses that fit, capped at four pins. A capacity for
    // two addresses yields pins 1 and 2, each written as a 4-byte word.
    const std::uint64_t pins = std::min<std::uint64_t>(capacity / kPinAddressSize, kPinCount);
    std::vector<std::uint8_t> list;
    for (std::uint32_t pin = 1; pin <= pins; ++pin)
    {
        const std::vector<std::uint8_t> bytes = WordBytes(pin);
        list.insert(list.end(), bytes.begin(), bytes.end());
    }
    return list;
}

bool SimDac::SetSignalStatus(std::uint64_t signalStatus, std::uint64_t rate)
{
    // Both values must be valid, or nothing changes.
    if ((signalStatus != kSignalStatusPcm && signalStatus != kSignalStatusDsd) ||
        std::find(std::begin(kSampleRates), std::end(kSampleRates), rate) == std::end(kSampleRates))
        return false;
    m_config.signalType = static_cast<std::uint8_t>(signalStatus);
    m_config.sampleRate = static_cast<std::uint32_t>(rate);
    return true;
}

void SimDac::ScriptCommand(std::uint8_t command, std::vector<ScriptedReply> replies, bool repeat)
{
    // An empty list removes the command's script instead of installing one.
    if (replies.empty())
    {
        m_scripts.erase(command);
        return;
    }
    Script& script = m_scripts[command];
    // Any earlier script for the command is replaced and its cycle position reset.
    script = Script{};
    if (repeat)
        script.cycle = std::move(replies);
    else
        script.replies.assign(replies.begin(), replies.end());
}

// Also resets every fault-injection setting, including the version reply length.
void SimDac::ClearScripts()
{
    m_scripts.clear();
    m_unplugAtBlock = 0;
    m_unplugAfterMessages = 0;
    m_keepOldFirmware = false;
    m_versionReplyLength = kMessageSize;
}

bool SimDac::TakeScripted(std::uint8_t command, ScriptedReply& reply)
{
    auto found = m_scripts.find(command);
    if (found == m_scripts.end())
        return false;
    Script& script = found->second;
    // A repeating script answers round-robin forever: with three replies, the fourth call gets the
    // first again.
    if (!script.cycle.empty())
    {
        reply = script.cycle[script.next];
        script.next = (script.next + 1) % script.cycle.size();
        return true;
    }
    reply = script.replies.front();
    script.replies.pop_front();
    // A drained one-shot script is removed, so later commands get the device's real answer.
    if (script.replies.empty())
        m_scripts.erase(found);
    return true;
}

bool SimDac::CountUpdateMessage()
{
    // Zero disables the count. Set to 3, the third counted message returns true, and the counter
    // then stays at zero, so it fires once.
    return m_unplugAfterMessages != 0 && --m_unplugAfterMessages == 0;
}

// Has side effects on the update state, and HandleMessage runs it even when a script replaces the
// answer. Unknown commands answer 0.
std::uint8_t SimDac::Answer(std::uint8_t command)
{
    switch (command)
    {
    case kCommandSignalType:
        return m_config.signalType;
    case kCommandMemberId:
        return m_config.memberId;
    case kCommandFirmwareVersion:
        return m_phase == UpdatePhase::AwaitingReplug ? kFirmwareRebooting
                                                      : FirmwareImageVersion(m_runningImage);
    case kCommandUpdateReady:
        // Ready restarts from scratch in every phase except AwaitingReplug, Failed included,
        // discarding any partial transfer and clearing the previous outcome.
        if (m_phase == UpdatePhase::AwaitingReplug)
            return kAnswerRejected;
        ResetTransfer();
        m_phase = UpdatePhase::Ready;
        m_lastOutcome = UpdateOutcome::InProgress;
        m_lastOutcomeDetail.clear();
        return kAnswerAccepted;
    case kCommandUpdateStart:
        if (m_phase == UpdatePhase::Ready)
        {
            m_phase = UpdatePhase::Transfer;
            return kAnswerAccepted;
        }
        // A repeated start before the first frame is harmless.
        if (m_phase == UpdatePhase::Transfer && m_blocks == 0 && m_step == FrameStep::Start)
            return kAnswerAccepted;
        return kAnswerRejected;
    case kCommandUpdateStatus:
        // Polls between frames are accepted. A poll in mid-frame fails the transfer, and in other
        // phases a poll is rejected without changing anything.
        if (m_phase == UpdatePhase::Transfer || m_phase == UpdatePhase::Received)
        {
            if (m_step != FrameStep::Start)
            {
                FailTransfer(UpdateOutcome::Corrupt,
                             "status poll inside frame " + std::to_string(m_blocks + 1));
                return kAnswerRejected;
            }
            return kAnswerAccepted;
        }
        return kAnswerRejected;
    case kCommandUpdateFinish:
        // Finish may repeat once all blocks are in. Finishing during Transfer fails the update as
        // Incomplete; in other phases it is only rejected.
        if (m_phase == UpdatePhase::Received || m_phase == UpdatePhase::Finished)
        {
            m_phase = UpdatePhase::Finished;
            return kAnswerAccepted;
        }
        if (m_phase == UpdatePhase::Transfer)
            FailTransfer(UpdateOutcome::Incomplete,
                         "finish after " + std::to_string(m_blocks) + " blocks");
        return kAnswerRejected;
    default:
        return 0;
    }
}

// Returns true only when an injected unplug fires; every protocol error is recorded through
// FailTransfer instead.
bool SimDac::ReceiveDataByte(std::uint8_t byte)
{
    switch (m_phase)
    {
    case UpdatePhase::Transfer:
        // Fires at the start of the 1-based block m_unplugAtBlock, before that block's first byte.
        // With m_unplugAtBlock = 3, it fires after two complete blocks and is then cleared, so it
        // fires once.
        if (m_step == FrameStep::Start && m_unplugAtBlock != 0 && m_unplugAtBlock == m_blocks + 1)
        {
            m_unplugAtBlock = 0;
            return true;
        }
        ReceiveFrameByte(byte);
        return false;
    case UpdatePhase::Received:
        FailTransfer(UpdateOutcome::Corrupt, "data after the last block");
        return false;
    case UpdatePhase::Finished:
        // Each closing byte must equal kDataClosing, and the update commits on the
        // kClosingByteCount-th one.
        if (byte != kDataClosing)
        {
            FailTransfer(UpdateOutcome::Corrupt, "unexpected closing byte");
            return false;
        }
        if (++m_closingBytes == kClosingByteCount)
        {
            // The whole image arrived intact and was confirmed: write it to flash. The DAC
            // boots it when it is powered up again.
            m_phase = UpdatePhase::AwaitingReplug;
            m_lastOutcome = UpdateOutcome::Committed;
            m_lastOutcomeDetail.clear();
            // The outcome still reads Committed, but flash keeps the old image; the setting is
            // spent after one use.
            if (m_keepOldFirmware)
            {
                m_keepOldFirmware = false;
                m_lastOutcomeDetail = "not taken: the old image boots again";
            }
            else
                m_flashImage = m_staged;
        }
        return false;
    case UpdatePhase::Idle:
    case UpdatePhase::Ready:
    case UpdatePhase::AwaitingReplug:
    case UpdatePhase::Failed:
        // Outside a transfer, data bytes can switch the signal type; any other byte is ignored.
        if (byte == kDataSignalPcm)
            m_config.signalType = kSignalStatusPcm;
        else if (byte == kDataSignalDsd)
            m_config.signalType = kSignalStatusDsd;
        return false;
    }
    return false;
}

// A frame is a start byte, the block number, a fixed-size payload and a checksum byte, consumed
// one byte per call.
void SimDac::ReceiveFrameByte(std::uint8_t byte)
{
    const std::uint32_t block = m_blocks + 1;
    switch (m_step)
    {
    case FrameStep::Start:
        if (byte != kDataFrameStart)
        {
            FailTransfer(UpdateOutcome::Corrupt, "frame " + std::to_string(block) +
                                                     " does not start with " +
                                                     std::to_string(kDataFrameStart));
            return;
        }
        m_step = FrameStep::BlockNumber;
        return;
    case FrameStep::BlockNumber:
        // Only the low byte of the 1-based block number is sent, so block 257 carries 1.
        if (byte != static_cast<std::uint8_t>(block % 256))
        {
            FailTransfer(UpdateOutcome::Corrupt, "block number of block " + std::to_string(block));
            return;
        }
        m_payloadBytes = 0;
        m_step = FrameStep::Payload;
        return;
    case FrameStep::Payload:
        m_payload[m_payloadBytes++] = byte;
        if (m_payloadBytes == m_payload.size())
            m_step = FrameStep::Checksum;
        return;
    case FrameStep::Checksum:
    {
        // The checksum is the payload's byte sum modulo 256.
        unsigned sum = 0;
        for (const auto b : m_payload)
            sum += b;
        if (byte != static_cast<std::uint8_t>(sum % 256))
        {
            FailTransfer(UpdateOutcome::Corrupt, "checksum of block " + std::to_string(block));
            return;
        }
        // Block n lands at offset (n-1) times the block size in the staged image.
        std::copy(m_payload.begin(), m_payload.end(),
                  m_staged.begin() + static_cast<std::ptrdiff_t>(m_blocks * kFirmwareBlockSize));
        ++m_blocks;
        m_step = FrameStep::Start;
        if (m_blocks == kFirmwareBlockCount)
            m_phase = UpdatePhase::Received;
        return;
    }
    }
}

// m_blocks is kept, so the status still shows how far the transfer got; the next Ready resets it.
void SimDac::FailTransfer(UpdateOutcome outcome, const std::string& detail)
{
    m_lastOutcome = outcome;
    m_lastOutcomeDetail = detail;
    m_phase = UpdatePhase::Failed;
    m_step = FrameStep::Start;
    m_staged.assign(kFirmwareImageSize, 0);
}

// Clears frame progress and staged data but leaves the phase and the last outcome to the caller.
void SimDac::ResetTransfer()
{
    m_step = FrameStep::Start;
    m_blocks = 0;
    m_payloadBytes = 0;
    m_closingBytes = 0;
    m_staged.assign(kFirmwareImageSize, 0);
}

bool SimDac::IsUpdating() const
{
    return m_phase == UpdatePhase::Ready || m_phase == UpdatePhase::Transfer ||
           m_phase == UpdatePhase::Received || m_phase == UpdatePhase::Finished;
}

void SimDac::FillStatus(DacStatus& status) const
{
    status.id = m_id;
    status.serial = m_config.serial;
    status.vendorId = m_config.vendorId;
    status.productId = m_config.productId;
    status.streamingStatus = m_config.streamingStatus;
    status.sampleRate = m_config.sampleRate;
    status.signalType = m_config.signalType;
    status.firmwareVersion = FirmwareImageVersion(m_runningImage);
    // This is what the firmware-version command answers, scripts aside, while firmwareVersion is
    // always the running image.
    status.reportedFirmware = m_phase == UpdatePhase::AwaitingReplug
                                  ? kFirmwareRebooting
                                  : FirmwareImageVersion(m_runningImage);
    status.phase = m_phase;
    status.blocksReceived = m_blocks;
    status.closingBytes = m_closingBytes;
    status.lastOutcome = m_lastOutcome;
    status.lastOutcomeDetail = m_lastOutcomeDetail;
}
} // namespace sim
