/*
 * Implements the simulator's command line. It parses the arguments and answers help and version
 * itself. For serve it runs the service in this process. Every other command goes as one control
 * request to a running service at the chosen endpoint, and the reply is printed. Exit codes keep
 * usage errors (kExitUsage) apart from failed requests (kExitFailed). FormatStatus turns the
 * status reply's DAC reports into text, escaping each string from a device or the service before
 * it reaches the terminal.
 */
#include "simservice/SimCommandLine.h"

#include "ipc/ServiceEndpoint.h"
#include "protocol/DacProtocol.h"
#include "simservice/SimCommandParser.h"
#include "simservice/SimControlClient.h"
#include "simservice/SimDaemon.h"
#include "support/TerminalText.h"

#include <cstdio>
#include <sstream>

namespace sim
{

namespace
{
using P = SimControlProtocol;

// A state the parser can name prints as its name with the number in brackets. A number without a
// name prints as the bare number.
std::string StateText(std::uint32_t state)
{
    const std::optional<std::string> name = SimCommandParser::StateName(state);
    return name ? *name + " (" + std::to_string(state) + ")" : std::to_string(state);
}

std::string Hex(unsigned value)
{
    // Eight bytes hold "0x", two hex digits and the terminator. Masking to the low byte keeps it
    // at two digits, so 0x1FF prints as 0xFF.
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value & 0xFFu);
    return text;
}

ipc::ServiceEndpoint EndpointOf(const SimCommandLine::Command& command)
{
    // An empty endpoint means --endpoint was not given, so both serve and the client use the
    // current user's fixed endpoint.
    return command.endpoint.empty() ? ipc::ServiceEndpoint::ForCurrentUser()
                                    : ipc::ServiceEndpoint(command.endpoint);
}
} // namespace

std::string SimCommandLine::Usage()
{
    // This text goes to out for help, and to err after every parse error, so it should match what
    // the parser accepts.
    return "usage: vuxa-dac-sim [--endpoint SOCKET] COMMAND [ARGUMENTS]\n"
           "\n"
           "  serve [--daemon]              serve the simulated driver (--daemon: detach)\n"
           "  stop                          stop the service\n"
           "  plug [--serial S] [--firmware 0xNN] [--driver-version A.B.C]\n"
           "                                plug in a DAC (a new one: ZP-33, firmware 0x14 =\n"
           "                                1.0.4, stopped, 44100 Hz; or one unplugged before)\n"
           "  unplug [--serial S]           unplug a DAC\n"
           "  replug [--serial S]           unplug a DAC and plug it in again, as a person\n"
           "                                does after an update\n"
           "  state stopped|ready|prepared|running|error|<n> [--serial S]\n"
           "                                set the streaming state: a name, or the number\n"
           "                                the DAC reports (0 to 4 for those names)\n"
           "  rate <Hz> [--serial S]        set the sample rate\n"
           "  signal pcm|dsd [--serial S]   set the signal type\n"
           "  fault fail <selector> <n> [--status CODE] [--serial S]\n"
           "                                fail the next n calls of a driver method; the\n"
           "                                selectors are 0-21 and 28-30: 2 driver info,\n"
           "                                6 status record, 29 the DAC's commands (firmware\n"
           "                                query, update messages), 30 who holds the update\n"
           "  fault busy <n> [--serial S]   answer the status poll 255 n times\n"
           "  fault unplug-at <block> [--serial S]\n"
           "                                unplug at that block of the next transfer\n"
           "  fault unplug-after <n> [--serial S]\n"
           "                                unplug right after answering the nth update\n"
           "                                message (commands and data bytes; 49,166 in all)\n"
           "  fault alternate-firmware on [0xNN 0xNN] | off [--serial S]\n"
           "                                alternate the firmware answers\n"
           "  fault keep-old-firmware [--serial S]\n"
           "                                answer the next whole transfer as usual, but boot\n"
           "                                the old firmware when the DAC is plugged in again\n"
           "  fault clear                   clear every fault\n"
           "  status                        show each DAC\n"
           "  transcript FILE|off           log every call received as JSON lines to FILE,\n"
           "                                a new file in a folder of your own\n"
           "  help, --help, -h              show this help\n"
           "  --version                     show the version\n"
           "\n"
           "Without --serial a command acts on the one DAC plugged in. --endpoint is for\n"
           "tests; the service normally listens at the user's fixed endpoint.\n";
}

std::string SimCommandLine::FirmwareText(std::uint8_t version)
{
    return protocol::FirmwareVersionText(version);
}

platform::Expected<SimCommandLine::Command>
SimCommandLine::Parse(const std::vector<std::string>& args)
{
    return SimCommandParser::Parse(args);
}

std::string SimCommandLine::FormatStatus(const std::vector<SimControlProtocol::DacReport>& dacs)
{
    // An empty list gives one line rather than no output, so status always prints something.
    if (dacs.empty())
        return "no DAC\n";
    std::ostringstream out;
    for (const auto& dac : dacs)
    {
        const DacStatus& s = dac.status;
        char ids[16];
        // Vendor and product ids print as at least four lowercase hex digits each. For example,
        // 0x1d6b and 0x0002 print as 1d6b:0002.
        std::snprintf(ids, sizeof(ids), "%04x:%04x", s.vendorId, s.productId);
        out << TerminalText::Escape(s.serial) << "  " << (s.plugged ? "plugged in" : "unplugged")
            << "  " << TerminalText::Escape(dac.vendorName) << " / "
            << TerminalText::Escape(dac.productName) << "  " << ids << "\n";
        // The serial the updater reads is the record's form of it, when that differs.
        const std::string record = protocol::SerialRecordText(s.serial);
        if (record != s.serial)
            out << "  read as   " << TerminalText::Escape(record) << "\n";
        out << "  state     " << StateText(s.streamingStatus) << "\n";
        out << "  rate      " << s.sampleRate << " Hz, " << (s.signalType ? "DSD" : "PCM") << "\n";
        // Shows the running firmware's version text and byte beside the byte the DAC answers with.
        // The two bytes can differ.
        out << "  firmware  " << FirmwareText(s.firmwareVersion) << " (" << Hex(s.firmwareVersion)
            << "), answers " << Hex(s.reportedFirmware) << "\n";
        out << "  driver    " << int(dac.driverVersion[0]) << "." << int(dac.driverVersion[1])
            << "." << int(dac.driverVersion[2]) << "\n";
        out << "  update    " << ToString(s.lastOutcome);
        // Block progress is shown only while the outcome is InProgress. The replug note depends on
        // the phase alone, whatever the outcome.
        if (s.lastOutcome == UpdateOutcome::InProgress)
            out << ", " << ToString(s.phase) << ", " << s.blocksReceived << " of "
                << protocol::kFirmwareBlockCount << " blocks";
        if (s.phase == UpdatePhase::AwaitingReplug)
            out << ", the new image runs after the DAC is plugged in again";
        if (!s.lastOutcomeDetail.empty())
            out << " (" << TerminalText::Escape(s.lastOutcomeDetail) << ")";
        out << "\n";
        out << "  grant     ";
        // A holder id of 0 means no connection holds the update, as in the grant's own use of 0.
        if (s.updateHolder == 0)
            out << "none\n";
        else
            out << "held by connection " << s.updateHolder << "\n";
    }
    return out.str();
}

int SimCommandLine::Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // On a parse failure the error and the usage go to err, and the exit is kExitUsage before any
    // connection is tried.
    const platform::Expected<Command> parsed = Parse(args);
    if (!parsed)
    {
        err << "vuxa-dac-sim: " << TerminalText::Escape(parsed.error().text) << "\n" << Usage();
        return kExitUsage;
    }
    const Command& command = *parsed;
    if (command.kind == Command::Kind::Help)
    {
        out << Usage();
        return kExitOk;
    }
    if (command.kind == Command::Kind::Version)
    {
        // The project's one version, which the updater's title shows too.
        out << "vuxa-dac-sim " << JUCE_APPLICATION_VERSION_STRING << "\n";
        return kExitOk;
    }
    // serve returns the service's own exit code, detached when --daemon was given. No control
    // client is made for it.
    if (command.kind == Command::Kind::Serve)
        return SimDaemon::Serve(EndpointOf(command), command.daemon, out, err);

    const ipc::ServiceEndpoint endpoint = EndpointOf(command);
    // Escaped once here, because the socket path appears in several messages below.
    const std::string socket = TerminalText::Escape(endpoint.SocketPath());
    SimControlClient client;
    // A time-out: a service is there but did not answer in time (stopped, or every client
    // slot taken), rather than absent or gone.
    const auto failed = [&](const platform::Error& error, const std::string& message)
    {
        if (error.kind == platform::Error::Kind::TimedOut)
            err << "vuxa-dac-sim: the service is busy: it runs at " << socket
                << " but did not answer in time; try again later\n";
        else
            err << "vuxa-dac-sim: " << message << "\n";
        return kExitFailed;
    };
    // A failed connection is reported as no service running, unless it timed out. In that case the
    // helper reports a busy service instead.
    if (const auto connected = client.Connect(endpoint); !connected)
        return failed(connected.error(), "no service is running at " + socket + " (" +
                                             TerminalText::Escape(connected.error().text) +
                                             "); start it with 'vuxa-dac-sim serve --daemon'");
    const platform::Expected<SimControlProtocol::Reply> answered = client.Send(command.request);
    // Sending failed after the connection was made. A time-out again reads as busy, and other
    // errors print their own text.
    if (!answered)
        return failed(answered.error(), TerminalText::Escape(answered.error().text));
    const SimControlProtocol::Reply& reply = *answered;
    // The service answered but refused the request. Its message goes to err, and the exit is
    // kExitFailed.
    if (!reply.ok)
    {
        err << "vuxa-dac-sim: " << TerminalText::Escape(reply.message) << "\n";
        return kExitFailed;
    }
    // Status prints the formatted DAC reports. Every other operation prints the service's one-line
    // message.
    if (command.request.op == P::OpStatus)
        out << FormatStatus(reply.dacs);
    else
        out << TerminalText::Escape(reply.message) << "\n";
    // After an accepted stop, waits with a limit of 10000 for the service to close the control
    // connection. A successful exit from stop therefore means the connection closed, and running
    // out of time is a failure.
    if (command.request.op == P::OpStop && !client.WaitUntilClosed(10000))
    {
        err << "vuxa-dac-sim: the service did not stop in time\n";
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace sim
