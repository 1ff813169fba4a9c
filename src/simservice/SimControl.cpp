/*
 * Carries out control requests on the shared SimKernel. Handle holds m_mutex for the whole request
 * and answers the requests that need no particular DAC directly. For the rest it resolves the
 * target DAC through FindDac, then either acts on it or passes the request to Fault, which scripts
 * the kernel's faults and leaves firmware answers to AlternateFirmware. Plug creates new DACs or
 * re-plugs known ones, recording in m_extras, under its own mutex, the vendor, product and driver
 * version that Report adds to the kernel's status. Transcript attaches a sink that writes each
 * call record to m_transcript, and the destructor removes it.
 */
#include "simservice/SimControl.h"

#include "protocol/DacProtocol.h"

#include <cstdio>

namespace sim
{
namespace
{
using P = SimControlProtocol;

// Formats the low byte as two upper-case hex digits after 0x, so 20 becomes "0x14"; eight chars
// leave room for "0xFF" and its terminator.
std::string FirmwareHex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value & 0xFFu);
    return text;
}

// A reply built from false, the message and an empty third member; every refusal in this file is
// made here.
P::Reply Refusal(std::string message)
{
    return {false, std::move(message), {}};
}
} // namespace

// Shares ownership of the kernel, so the kernel lives at least as long as this object.
SimControl::SimControl(std::shared_ptr<SimKernel> kernel) : m_kernel(std::move(kernel))
{
}

SimControl::~SimControl()
{
    // The sink installed by Transcript captures this, so it has to be removed before this object
    // is gone.
    m_kernel->SetCallSink(nullptr);
}

void SimControl::CloseTranscript()
{
    m_transcript.Close();
}

P::Reply SimControl::Handle(const P::Request& request)
{
    // Held for the whole request, so two clients never interleave their changes to the kernel or
    // the transcript.
    std::lock_guard<std::mutex> lock(m_mutex);
    P::Reply reply;
    switch (request.op)
    {
    // Stop only gets an answer here; nothing in this method stops the service.
    case P::OpStop:
        reply.message = "stopping";
        return reply;
    case P::OpPlug:
        return Plug(request);
    case P::OpStatus:
        // Status lists every DAC the kernel knows, plugged in or not, and skips ids whose status
        // is not available.
        for (const DacId id : m_kernel->GetDacs())
            if (auto status = m_kernel->GetStatus(id))
                reply.dacs.push_back(Report(*status));
        return reply;
    case P::OpTranscript:
        return Transcript(request.text);
    case P::OpClearFaults:
        m_kernel->ClearFaults();
        reply.message = "faults cleared";
        return reply;
    default:
        break;
    }

    // Every remaining op needs one DAC; a missing or ambiguous one is refused with FindDac's text.
    const platform::Expected<DacId> found = FindDac(request.serial);
    if (!found)
        return Refusal(found.error().text);
    const DacId dac = *found;
    // FindDac returns only ids for which GetStatus gave a status; the serial is read once for all
    // the messages below.
    const std::string serial = m_kernel->GetStatus(dac)->serial;
    switch (request.op)
    {
    case P::OpUnplug:
        if (!m_kernel->Unplug(dac))
            return Refusal("DAC " + serial + " is not plugged in");
        reply.message = "unplugged " + serial;
        return reply;
    case P::OpReplug:
        // Replug plugs the DAC in again only after unplugging it worked, so a DAC that is not
        // plugged in is refused instead of being plugged in.
        if (!m_kernel->Unplug(dac))
            return Refusal("DAC " + serial + " is not plugged in");
        m_kernel->Plug(dac);
        reply.message = "re-plugged " + serial;
        return reply;
    case P::OpSetState:
        m_kernel->SetStreamingStatus(dac, request.value);
        reply.message = serial + ": streaming status " + std::to_string(request.value);
        return reply;
    case P::OpSetRate:
        m_kernel->SetSampleRate(dac, request.value);
        reply.message = serial + ": sample rate " + std::to_string(request.value) + " Hz";
        return reply;
    case P::OpSetSignal:
        m_kernel->SetSignalType(dac, static_cast<std::uint8_t>(request.value));
        // Any non-zero signal value is reported as DSD, in line with the parser's pcm 0 and dsd 1.
        reply.message = serial + ": signal " + (request.value ? "DSD" : "PCM");
        return reply;
    default:
        // Ops handled neither here nor in Fault end in its "unknown request" refusal.
        return Fault(request, dac, serial);
    }
}

P::Reply SimControl::Fault(const P::Request& request, DacId dac, const std::string& serial)
{
    P::Reply reply;
    switch (request.op)
    {
    case P::OpFailCalls:
        m_kernel->FailNextCalls(dac, request.value, request.value2,
                                static_cast<platform::Status>(request.status));
        reply.message = serial + ": the next " + std::to_string(request.value2) +
                        " calls of selector " + std::to_string(request.value) + " fail";
        return reply;
    case P::OpBusyPoll:
        // Queues request.value busy answers for the update-status command; a value of 3 makes the
        // next three status polls answer kAnswerBusy.
        m_kernel->ScriptCommandReplies(
            dac, protocol::kCommandUpdateStatus,
            std::vector<ScriptedReply>(request.value,
                                       ScriptedReply::Answer(protocol::kAnswerBusy)));
        reply.message = serial + ": the next " + std::to_string(request.value) +
                        " status polls answer " + std::to_string(protocol::kAnswerBusy);
        return reply;
    case P::OpUnplugAtBlock:
        m_kernel->UnplugAtBlock(dac, request.value);
        reply.message = serial + ": unplugs at block " + std::to_string(request.value) +
                        " of the next transfer";
        return reply;
    case P::OpUnplugAfter:
        m_kernel->UnplugAfterMessages(dac, request.value);
        reply.message =
            serial + ": unplugs after " + std::to_string(request.value) + " more update messages";
        return reply;
    case P::OpKeepOldFirmware:
        m_kernel->KeepOldFirmware(dac);
        reply.message = serial + ": does not take the image of the next whole transfer";
        return reply;
    case P::OpAlternateFirmware:
        return AlternateFirmware(request, dac, serial);
    default:
        return Refusal("unknown request");
    }
}

P::Reply SimControl::AlternateFirmware(const P::Request& request, DacId dac,
                                       const std::string& serial)
{
    P::Reply reply;
    // Off replaces the firmware-version script with an empty list.
    if (!request.flag)
    {
        m_kernel->ScriptCommandReplies(dac, protocol::kCommandFirmwareVersion, {});
        reply.message = serial + ": firmware answers steady";
        return reply;
    }
    // Without explicit bytes the DAC alternates between its reported firmware and the next value,
    // which wraps: 0x14 gives 0x14 and 0x15, and 0xFF gives 0xFF and 0x00.
    std::uint8_t first = m_kernel->GetStatus(dac)->reportedFirmware;
    std::uint8_t second = static_cast<std::uint8_t>(first + 1);
    if (request.flag2)
    {
        first = static_cast<std::uint8_t>(request.value);
        second = static_cast<std::uint8_t>(request.value2);
    }
    m_kernel->ScriptCommandReplies(dac, protocol::kCommandFirmwareVersion,
                                   {ScriptedReply::Answer(first), ScriptedReply::Answer(second)},
                                   true);
    reply.message = serial + ": firmware answers alternate " + FirmwareHex(first) + " and " +
                    FirmwareHex(second);
    return reply;
}

P::Reply SimControl::Transcript(const std::string& path)
{
    P::Reply reply;
    // An empty path turns the transcript off; the sink is removed first so that no record reaches
    // a closed transcript.
    if (path.empty())
    {
        m_kernel->SetCallSink(nullptr);
        m_transcript.Close();
        reply.message = "transcript off";
        return reply;
    }
    // If opening fails, the request is refused and the kernel's sink is left as it was.
    if (const auto opened = m_transcript.Open(path); !opened)
        return Refusal(opened.error().text);
    // The sink is installed only after a successful open, so records never go to a transcript that
    // failed to open.
    m_kernel->SetCallSink([this](const CallRecord& record) { m_transcript.Write(record); });
    reply.message = "transcript to " + path;
    return reply;
}

platform::Expected<DacId> SimControl::FindDac(const std::string& serial) const
{
    using platform::Error;
    std::vector<DacId> plugged;
    for (const DacId id : m_kernel->GetDacs())
    {
        const std::optional<DacStatus> status = m_kernel->GetStatus(id);
        if (!status)
            continue;
        // A serial match returns at once, whether plugged in or not; without a serial, only
        // plugged DACs are collected.
        if (!serial.empty() && status->serial == serial)
            return id;
        if (status->plugged)
            plugged.push_back(id);
    }
    if (!serial.empty())
        return platform::Fail(Error::Kind::NotFound, "no DAC has the serial " + serial);
    // Without a serial the choice must be unique: one plugged DAC is taken, none gives NotFound,
    // and two or more give Invalid with a message such as "2 DACs are plugged in; choose one with
    // --serial".
    if (plugged.size() == 1)
        return plugged.front();
    if (plugged.empty())
        return platform::Fail(Error::Kind::NotFound, "no DAC is plugged in");
    return platform::Fail(Error::Kind::Invalid,
                          std::to_string(plugged.size()) +
                              " DACs are plugged in; choose one with --serial");
}

SimControlProtocol::DacReport SimControl::Report(const DacStatus& status) const
{
    SimControlProtocol::DacReport report;
    report.status = status;
    // A default DacConfig supplies the names and driver version for a DAC that has no entry in
    // m_extras.
    const DacConfig defaults;
    report.vendorName = defaults.vendorName;
    report.productName = defaults.productName;
    report.driverVersion = defaults.driverVersion;
    // m_extrasMutex is separate from m_mutex and mutable, so this const method can lock it.
    std::lock_guard<std::mutex> lock(m_extrasMutex);
    auto found = m_extras.find(status.id);
    if (found != m_extras.end())
    {
        report.vendorName = found->second.vendorName;
        report.productName = found->second.productName;
        report.driverVersion = found->second.driverVersion;
    }
    return report;
}

P::Reply SimControl::Plug(const P::Request& request)
{
    P::Reply reply;
    // Serials longer than 32 characters are refused here as well; an empty serial means any DAC.
    if (request.serial.size() > 32)
        return Refusal("a serial takes 1 to 32 characters");
    // Statuses are copied into known, so existing points into this local vector and stays valid
    // below.
    std::vector<DacStatus> known;
    for (const DacId id : m_kernel->GetDacs())
        if (auto status = m_kernel->GetStatus(id))
            known.push_back(*status);

    // An existing DAC: the named one, or without a name the first one unplugged.
    const DacStatus* existing = nullptr;
    // With a serial, the DAC with that serial is chosen; without one, the first DAC not plugged in
    // is chosen, so re-plugging takes precedence over creating a new DAC.
    for (const DacStatus& status : known)
        if (request.serial.empty() ? !status.plugged : status.serial == request.serial)
        {
            existing = &status;
            break;
        }
    if (existing != nullptr)
    {
        if (existing->plugged)
            return Refusal("DAC " + existing->serial + " is plugged in already");
        // A known DAC keeps its firmware, so --firmware is refused for it, while --driver-version
        // goes to both the kernel and m_extras before the DAC is plugged in.
        if (request.hasFirmware)
            return Refusal("DAC " + existing->serial +
                           " exists already and keeps its firmware; --firmware is for a new DAC");
        if (request.hasDriverVersion)
        {
            m_kernel->SetDriverVersion(existing->id, request.driverVersion);
            std::lock_guard<std::mutex> lock(m_extrasMutex);
            m_extras[existing->id].driverVersion = request.driverVersion;
        }
        m_kernel->Plug(existing->id);
        reply.message = "plugged in " + existing->serial;
        return reply;
    }

    DacConfig config;
    if (!request.serial.empty())
    {
        config.serial = request.serial;
    }
    else
    {
        // The first free serial of the series.
        for (int n = 1;; ++n)
        {
            char serial[32];
            // Tries ZP33-000001, ZP33-000002 and so on until one is not among the known serials;
            // known is finite, so the loop ends.
            std::snprintf(serial, sizeof(serial), "ZP33-%06d", n);
            bool taken = false;
            for (const DacStatus& status : known)
                taken = taken || status.serial == serial;
            if (!taken)
            {
                config.serial = serial;
                break;
            }
        }
    }
    if (request.hasFirmware)
        config.firmwareVersion = request.firmware;
    if (request.hasDriverVersion)
        config.driverVersion = request.driverVersion;
    // Firmware and driver version keep their DacConfig defaults unless they were given; the new
    // DAC's extras are recorded so that Report shows them.
    const DacId dac = m_kernel->PlugNew(config);
    {
        std::lock_guard<std::mutex> lock(m_extrasMutex);
        m_extras[dac] = DacExtras{config.vendorName, config.productName, config.driverVersion};
    }
    reply.message =
        "plugged in " + config.serial + " (firmware " + FirmwareHex(config.firmwareVersion) + ")";
    return reply;
}
} // namespace sim
