/*
 * Runs one vuxa-zp33ctl command line and returns its exit code. The arguments are parsed first.
 * Help, version and history are answered without the driver. Info, update and watch run inside a
 * scope that starts JUCE's message manager, installs the service backend as the default and takes
 * the DAC control singleton, and all of these are torn down before Run returns. Info reads every
 * present DAC through DacFinder and DacReadout, settles the journal about them, reads the update
 * history and prints each DAC with what stands in the way of its update, as text or as one JSON
 * line.
 */
#include "cli/CtlProgram.h"

#include "ProductInfo.h"
#include "cli/CtlJson.h"
#include "cli/DacFinder.h"
#include "cli/DacReadout.h"
#include "cli/HistoryCommand.h"
#include "cli/UpdateCommand.h"
#include "cli/WatchCommand.h"
#include "device/CZQDacControlSingleton.h"
#include "ipc/ServiceBackend.h"
#include "protocol/DacProtocol.h"
#include "support/PowerStatus.h"
#include "support/TerminalText.h"
#include "update/SystemUpdateFlow.h"
#include "update/UpdateBlockers.h"
#include "update/UpdateSettlement.h"

#include <juce_events/juce_events.h>

#include <optional>
#include <ostream>
#include <vector>

namespace
{
std::string DriverVersion(CZQDacControl& control)
{
    // The three parts start at zero, so the text is built from 0, 0, 0 if the call sets none of
    // them.
    unsigned char a = 0, b = 0, c = 0;
    control.GetCustomDriverVersion(a, b, c);
    return protocol::DriverVersionText(a, b, c);
}

// Gathers what UpdateBlockers judges: the DAC's grant, firmware and streaming state from its
// readout, plus the system file, the version read from that file, and the power status that every
// DAC shares.
std::vector<UpdateBlockers::Blocker> BlockersOf(const DacReadout& dac, const juce::File& systemFile,
                                                const std::optional<PowerStatus>& power)
{
    UpdateBlockers::Facts facts;
    facts.grant = dac.grant;
    facts.firmware = dac.firmware;
    facts.state = dac.state;
    facts.systemFile = systemFile;
    facts.fileVersion = SystemUpdateFlow::SystemFileVersion(systemFile);
    facts.power = power;
    return UpdateBlockers::Of(facts);
}

// The label is 20 characters wide, so each blocker after the first is indented by 20 spaces to sit
// under the first one. With no blockers, a single line says an update can run. Texts are escaped;
// reasons are printed as they are.
void PrintBlockersText(const std::vector<UpdateBlockers::Blocker>& blockers, std::ostream& out)
{
    out << "  In the way:       ";
    if (blockers.empty())
        out << "nothing; an update can run\n";
    for (std::size_t at = 0; at < blockers.size(); ++at)
        out << (at == 0 ? "" : "                    ") << TerminalText::Escape(blockers[at].text)
            << " (" << blockers[at].reason << ")\n";
}

void PrintInfoText(const std::string& driver, const juce::File& systemFile,
                   const std::vector<DacReadout>& dacs, const std::optional<PowerStatus>& power,
                   const UpdateHistory& history, std::ostream& out)
{
    out << "Driver version:   " << driver << "\n";
    out << "System file:      " << DacReadout::ShippedVersionText() << ", "
        << TerminalText::Escape(systemFile.getFullPathName().toStdString())
        << (systemFile.existsAsFile() ? "" : " (missing)") << "\n";
    if (dacs.empty())
        out << "No DAC connected.\n";
    for (const DacReadout& dac : dacs)
    {
        out << "\nDAC " << TerminalText::Escape(dac.serial) << "\n";
        out << "  Firmware version: " << dac.FirmwareTextExplained();
        if (const auto available = dac.UpdateAvailable())
            out << (*available ? " (the system file is newer)" : " (up to date)");
        out << "\n";
        if (!dac.UpdateText().empty())
            out << "  Update:           " << dac.UpdateText() << "\n";
        out << "  Streaming state:  " << dac.StateText() << "\n";
        out << "  Sample rate:      " << dac.sampleRate << " Hz\n";
        out << "  Signal type:      "
            << (dac.SignalText().empty() ? std::string("unknown") : dac.SignalText()) << "\n";
        PrintBlockersText(BlockersOf(dac, systemFile, power), out);
        // The DAC's newest run in the journal. The line leaves the DAC out because the heading
        // above already names its serial, and advice follows only for runs that need it.
        const UpdateHistory::Run* const last = history.LastWriteFor(dac.serial);
        out << "  Last update:      "
            << (last != nullptr ? HistoryCommand::RunLine(*last, false) : "none recorded") << "\n";
        if (last != nullptr && last->NeedsAdvice())
            out << "  " << HistoryCommand::InterruptedAdvice(*last) << "\n";
    }
}

void PrintInfoJson(bool reachable, const std::string& driver, const juce::File& systemFile,
                   const std::vector<DacReadout>& dacs, const std::optional<PowerStatus>& power,
                   const UpdateHistory& history, std::ostream& out)
{
    using Value = CtlJson::Value;
    // Each DAC object holds DacReadout's members first. Then come the blocker reasons (not their
    // texts), the name of the last run's state and the run itself; the last two are null when the
    // journal has no run for the serial.
    Value list = Value::array();
    for (const DacReadout& dac : dacs)
    {
        Value object;
        dac.AddJsonMembers(object);
        const UpdateHistory::Run* const last = history.LastWriteFor(dac.serial);
        object["update_blockers"] = Value::array();
        for (const UpdateBlockers::Blocker& blocker : BlockersOf(dac, systemFile, power))
            object["update_blockers"].push_back(blocker.reason);
        object["last_update_state"] =
            last != nullptr ? Value(UpdateHistory::StateName(last->state)) : Value();
        object["last_update"] = last != nullptr ? HistoryCommand::RunJson(*last) : Value();
        list.push_back(std::move(object));
    }
    // service_reachable is part of the object, so the report is still written when the service is
    // down. std::endl ends the line and flushes it.
    out << CtlJson::Dump({{"service_reachable", reachable},
                          {"driver_version", driver},
                          {"system_file",
                           {{"path", systemFile.getFullPathName().toStdString()},
                            {"version", DacReadout::ShippedVersionText()},
                            {"exists", systemFile.existsAsFile()}}},
                          {"dacs", std::move(list)}})
        << std::endl;
}
} // namespace

// Each DAC is settled on its own, against the current user's journal, with the firmware byte it
// answered. A failure only warns, so trouble with the journal never stops info.
void CtlProgram::SettleJournal(const std::vector<DacReadout>& dacs, std::ostream& err)
{
    for (const DacReadout& dac : dacs)
    {
        const UpdateSettlement::Result settled = UpdateSettlement::Settle(
            UpdateJournal::ForCurrentUser(), kName, dac.serial, dac.firmware);
        if (!settled.error.empty())
            err << kName << ": warning: " << TerminalText::Escape(settled.error) << "\n";
    }
}

std::string CtlProgram::NoServiceText()
{
    return std::string(kName) + ": the driver service cannot be reached (nothing answers at " +
           TerminalText::Escape(ipc::ServiceEndpoint::ForCurrentUser().SocketPath()) +
           "; start it with 'vuxa-dac-sim serve --daemon')";
}

int CtlProgram::Info(CZQDacControl& control, bool serviceReachable, bool json, std::ostream& out,
                     std::ostream& err)
{
    // The driver version the window shows: that of the DAC it would show.
    const std::string driver = DriverVersion(control);
    std::vector<DacReadout> dacs;
    // A serial that Select cannot make current is left out, so dacs can hold fewer entries than
    // the driver listed.
    for (const std::string& serial : DacFinder::PresentSerials())
    {
        if (DacFinder::Select(control, serial))
            dacs.push_back(DacReadout::Read(control, serial));
    }
    const juce::File systemFile = SystemUpdateFlow::ShippedSystemFile();
    // Seeing a DAC answer its version settles what the journal left open about it.
    SettleJournal(dacs, err);
    // Each DAC's last update, from the user's journal; info goes on without it.
    const UpdateHistory history = UpdateHistory::Read(UpdateJournal::ForCurrentUser());
    if (!history.Error().empty())
        err << kName << ": warning: " << TerminalText::Escape(history.Error()) << "\n";
    // The power supply stands in the way of every DAC alike: asked once, and only when there
    // is a DAC to update. A supply that cannot be asked about is not mentioned: update goes on
    // then, and says so itself when it writes.
    std::optional<PowerStatus> power;
    if (!dacs.empty())
        power.emplace();
    if (json)
        PrintInfoJson(serviceReachable, driver, systemFile, dacs, power, history, out);
    else
        PrintInfoText(driver, systemFile, dacs, power, history, out);

    // The report is printed before the exit code is chosen, so output still appears on failure. An
    // unreachable service is reported ahead of an empty DAC list; both exit with kExitNoDac.
    if (!serviceReachable)
    {
        err << NoServiceText() << "\n";
        return kExitNoDac;
    }
    if (dacs.empty())
    {
        err << kName << ": no DAC is connected\n";
        return kExitNoDac;
    }
    return kExitOk;
}

int CtlProgram::Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    std::istream& in)
{
    const platform::Expected<CtlArguments::Command> parsed = CtlArguments::Parse(args);
    // A parse error prints the message and the program's usage, then exits with kExitUsage before
    // anything else is set up.
    if (!parsed)
    {
        // The error quotes the arguments.
        err << kName << ": " << TerminalText::Escape(parsed.error().text) << "\n"
            << CtlArguments::Usage();
        return kExitUsage;
    }
    const CtlArguments::Command& command = *parsed;
    // This switch answers the commands that need no driver. The three that need one break out to
    // the scope below.
    switch (command.kind)
    {
    case CtlArguments::Kind::Help:
        out << CtlArguments::Usage(command.helpFor);
        return kExitOk;
    case CtlArguments::Kind::Version:
        out << kName << " " << ProductInfo::kVersion << "\n";
        return kExitOk;
    case CtlArguments::Kind::History:
        // The journal alone: no driver service, no message manager.
        return HistoryCommand(out, err).Run(command);
    case CtlArguments::Kind::Info:
    case CtlArguments::Kind::Update:
    case CtlArguments::Kind::Watch:
        break;
    }

    int result = kExitOk;
    {
        // The message manager on this thread: the driver's notices arrive through its queue.
        // No display is opened.
        const juce::ScopedJuceInitialiser_GUI juce;
        // The backend is installed before the singleton is taken. Its connection state decides
        // below whether update and watch run at all, while info runs either way.
        const auto service = ipc::ServiceBackend::InstallAsDefault();
        const bool reachable = service->IsConnected();
        CZQDacControl* const control = CZQDacControlSingleton::GetInstance();
        switch (command.kind)
        {
        case CtlArguments::Kind::Info:
            result = Info(*control, reachable, command.json, out, err);
            break;
        case CtlArguments::Kind::Update:
            // The comma expression prints the no-service line and yields kExitNoDac.
            result = reachable ? UpdateCommand(*control, out, err, in).Run(command)
                               : (err << NoServiceText() << "\n", kExitNoDac);
            break;
        case CtlArguments::Kind::Watch:
            result = reachable ? WatchCommand(*control, out, err).Run(command.json)
                               : (err << NoServiceText() << "\n", kExitNoDac);
            break;
        case CtlArguments::Kind::Help:
        case CtlArguments::Kind::Version:
        case CtlArguments::Kind::History:
            break;
        }
        // Teardown reverses the setup: the control singleton goes first, then the service stops.
        // Both happen while the JUCE initialiser is still alive, and result is returned only after
        // the scope has closed.
        CZQDacControlSingleton::DestroyInstance();
        service->Stop();
    }
    return result;
}
