#include "cli/UpdateCommand.h"

#include "cli/CtlProgram.h"
#include "cli/DacReadout.h"
#include "cli/ProgressView.h"
#include "device/CZQDacControl.h"
#include "platform/Status.h"
#include "protocol/DacProtocol.h"
#include "support/SignalPipe.h"
#include "update/CSpiUpdate.h"
#include "update/SystemUpdateFlow.h"
#include "update/UpdateJournalObserver.h"
#include "update/UpdateRun.h"
#include "update/UpdateSleepLock.h"

#include <csignal>
#include <cstring>
#include <istream>
#include <ostream>
#include <poll.h>
#include <unistd.h>

namespace
{
const std::string kName = CtlProgram::kName;

// The window's message as lines on a stream (its title when it is not the generic one).
void Print(std::ostream& stream, const juce::String& text)
{
    stream << text;
    if (!text.endsWithChar('\n'))
        stream << "\n";
}
} // namespace

UpdateCommand::UpdateCommand(CZQDacControl& control, std::ostream& out, std::ostream& err,
                             std::istream& in)
    : m_control(control), m_out(out), m_err(err), m_in(in)
{
}

int UpdateCommand::Run(const CtlArguments::Command& command)
{
    std::string serial;
    if (const int exit = ChooseDac(command.serial, serial); exit >= 0)
        return exit;

    const juce::File file =
        command.file.empty()
            ? SystemUpdateFlow::ShippedSystemFile()
            : juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(command.file));
    if (const int exit = Check(file, serial, !serial.empty()); exit >= 0)
        return exit;

    // The engine checks the file again when it runs; checking it here first means nobody is
    // asked to confirm an update that cannot start.
    const juce::String fault = SystemUpdateFlow::CheckSystemFile(file);
    if (fault.isNotEmpty())
    {
        m_err << fault << "\n" << kName << ": " << file.getFullPathName() << "\n";
        return CtlProgram::kExitSystemFile;
    }

    const DacReadout before = DacReadout::Read(m_control, serial);
    if (!command.yes)
    {
        if (::isatty(STDIN_FILENO) == 0)
        {
            m_err << kName
                  << ": standard input is not a terminal, so nobody can confirm the update; "
                     "give --yes to update without asking\n";
            return CtlProgram::kExitUsage;
        }
        if (!Confirm(before, file))
        {
            m_out << "Nothing was changed.\n";
            return CtlProgram::kExitOk;
        }
        // The answer may have taken a while: the state decides at the moment the update starts.
        if (const int exit = Check(file, serial, true); exit >= 0)
            return exit;
    }

    m_out << "Updating DAC " << DacReadout::Printable(serial) << " from firmware "
          << before.FirmwareText() << " with " << file.getFullPathName() << "\n"
          << "Do not unplug the DAC until the update has finished (at least 34 seconds).\n"
          << std::flush;
    UpdateRun::Facts facts;
    facts.program = UpdateRun::Program::CommandLine;
    facts.serial = serial;
    facts.firmwareBefore = before.firmware;
    facts.file = file;
    return Execute(facts);
}

int UpdateCommand::ChooseDac(const std::string& wanted, std::string& serial)
{
    const std::vector<std::string> present = DacReadout::PresentSerials();
    const auto list = [&](std::ostream& stream)
    {
        for (const std::string& each : present)
            stream << "  " << DacReadout::Printable(each) << "\n";
    };
    if (wanted.empty())
    {
        if (present.size() > 1)
        {
            m_err << kName << ": " << present.size()
                  << " DACs are connected; choose one with --serial:\n";
            list(m_err);
            return CtlProgram::kExitUsage;
        }
        if (present.empty())
            return -1; // the state rule refuses it, with the window's text
        serial = present.front();
    }
    else
    {
        serial = wanted;
        if (present.empty())
        {
            serial.clear();
            return -1;
        }
    }
    if (!DacReadout::Select(m_control, serial))
    {
        m_err << kName << ": no DAC with serial '" << DacReadout::Printable(wanted)
              << "' is connected; connected:\n";
        list(m_err);
        serial.clear();
        return CtlProgram::kExitNoDac;
    }
    return -1;
}

int UpdateCommand::Check(const juce::File& file, const std::string& serial, bool dacPresent)
{
    const eVavoduStreamingState state =
        dacPresent ? m_control.GetStreamingState() : eVavoduStreamingStateUnknown;
    const SystemUpdateFlow::Decision decision = SystemUpdateFlow::Decide(state, file);
    switch (decision.step)
    {
    case SystemUpdateFlow::Step::Run:
        return -1;
    case SystemUpdateFlow::Step::RefusedPlaying:
        Print(m_err, decision.message.text);
        return CtlProgram::kExitBusy;
    case SystemUpdateFlow::Step::RefusedNotReady:
        Print(m_err, decision.message.text);
        // A DAC that answers with a state it cannot update in is busy; no answer at all
        // reads as no DAC.
        if (dacPresent && state != eVavoduStreamingStateUnknown)
        {
            m_err << kName << ": DAC " << DacReadout::Printable(serial) << " is "
                  << protocol::StreamingStateText(static_cast<int>(state)) << "\n";
            return CtlProgram::kExitBusy;
        }
        return CtlProgram::kExitNoDac;
    case SystemUpdateFlow::Step::SystemFileMissing:
        Print(m_err, decision.message.text);
        m_err << kName << ": " << file.getFullPathName() << "\n";
        return CtlProgram::kExitSystemFile;
    }
    return -1;
}

bool UpdateCommand::Confirm(const DacReadout& dac, const juce::File& file)
{
    std::ostream& prompt = ::isatty(STDOUT_FILENO) != 0 ? m_out : m_err;
    prompt << "DAC " << DacReadout::Printable(dac.serial) << " runs firmware " << dac.FirmwareText()
           << "; the system file " << file.getFullPathName() << " holds "
           << (file == SystemUpdateFlow::ShippedSystemFile() ? DacReadout::ShippedVersionText()
                                                             : std::string("its own version"))
           << ".\nThe update takes at least 34 seconds; the DAC must stay connected.\n"
           << "Update now? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(m_in, answer))
    {
        prompt << "\n";
        return false;
    }
    const juce::String word = juce::String(answer).trim().toLowerCase();
    return word == "y" || word == "yes";
}

int UpdateCommand::Execute(const UpdateRun::Facts& facts)
{
    // A signal from here on is answered, not obeyed: the write must not stop half-way. Nor
    // may a reader of the output that went away (a closed pipe) end the process, now or
    // when the result is told: writes to it just fail from here on.
    SignalPipe signals;
    std::signal(SIGPIPE, SIG_IGN);
    ProgressView progress(m_out, ::isatty(STDOUT_FILENO) != 0);
    bool told = false;
    UpdateRun updateRun(facts);
    // The journal keeps the run; when it cannot, the user hears why and the run goes on.
    updateRun.AddObserver(std::make_shared<UpdateJournalObserver>(
        [&](const std::string& warning)
        {
            progress.Finish();
            m_err << kName << ": warning: " << warning << " (the update goes on)\n" << std::flush;
        }));
    // Sleep and shutdown wait while the DAC is written; the terminal says once when they
    // cannot be held off.
    updateRun.AddObserver(std::make_shared<UpdateSleepLock>(
        kName,
        [this](const std::string& reason)
        {
            m_err << kName << ": sleep and shutdown are not held off during this update: " << reason
                  << "\n"
                  << std::flush;
        }));
    const UpdateRun::Result result = updateRun.Execute(
        [&progress](double fraction) { progress.Show(fraction, ProgressView::Clock::now()); },
        [&](int milliseconds)
        {
            pollfd entry{signals.Fd(), POLLIN, 0};
            ::poll(&entry, signals.IsActive() ? 1 : 0, milliseconds);
            const int signal = signals.Take();
            if (signal != 0 && !told)
            {
                progress.Finish();
                m_err << kName << ": " << ::strsignal(signal)
                      << " received: the update will finish first, then the program exits "
                         "with its result\n"
                      << std::flush;
                told = true;
            }
        });
    progress.Finish();

    const juce::String& error = result.errorText;
    const SystemUpdateFlow::Message outcome = SystemUpdateFlow::Outcome(error);
    if (error.isEmpty())
    {
        m_out << outcome.title << "\n";
        Print(m_out, outcome.text);
        return CtlProgram::kExitOk;
    }
    Print(m_err, outcome.text);
    if (SystemUpdateFlow::IsSystemFileFault(error))
        return CtlProgram::kExitSystemFile;
    // Another updater holds the DAC: the driver refused the ready command for that reason.
    if (error.contains(CSpiUpdate::ErrorMessageSystemUpdateReady) &&
        m_control.GetLastUpdateCommandStatus() == platform::kStatusExclusiveAccess)
    {
        m_err << kName << ": another update of this DAC is running\n";
        return CtlProgram::kExitBusy;
    }
    return CtlProgram::kExitUpdateFailed;
}
