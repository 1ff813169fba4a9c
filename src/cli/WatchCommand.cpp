/*
 * Polls every present DAC on a fixed period and prints one line, as text or as a JSON object, for
 * each DAC present at the start, each one plugged or unplugged later, and each change between two
 * readouts. Run keeps the last look's readouts keyed by serial and compares each new look against
 * them through Changes. Between looks it pumps this thread's message loop so the driver's notices
 * get delivered. The journal is settled only when a DAC is first seen or its firmware differs.
 */
#include "cli/WatchCommand.h"

#include "cli/CtlJson.h"
#include "cli/CtlProgram.h"
#include "cli/DacFinder.h"
#include "support/SignalPipe.h"
#include "support/TerminalText.h"
#include "update/UpdateSettlement.h"

#include <juce_events/juce_events.h>

#include <ostream>

namespace
{
// JSON lines carry ISO 8601 text; lines for a person carry only the clock time, as hours, minutes
// and seconds.
std::string TimeText(bool iso)
{
    const juce::Time now = juce::Time::getCurrentTime();
    if (iso)
        return now.toISO8601(true).toStdString();
    return now.formatted("%H:%M:%S").toStdString();
}

std::string RateText(unsigned long rate)
{
    return std::to_string(rate) + " Hz";
}

// An empty signal text prints as unknown, both in a DAC's own line and in the was-part of a
// change.
std::string SignalOrUnknown(const DacReadout& dac)
{
    return dac.SignalText().empty() ? std::string("unknown") : dac.SignalText();
}
} // namespace

WatchCommand::WatchCommand(CZQDacControl& control, std::ostream& out, std::ostream& err)
    : m_control(control), m_out(out), m_err(err)
{
}

// Fields are compared in a fixed order, so the names, and the text segments built from them, come
// state first and update last; a rate going from 44100 to 48000 with nothing else changed yields
// just sample_rate.
std::vector<std::string> WatchCommand::Changes(const DacReadout& before, const DacReadout& now)
{
    std::vector<std::string> changes;
    if (before.state != now.state)
        changes.push_back("state");
    if (before.sampleRate != now.sampleRate)
        changes.push_back("sample_rate");
    if (before.signalType != now.signalType)
        changes.push_back("signal_type");
    if (before.firmware != now.firmware)
        changes.push_back("firmware_version");
    if (before.grant != now.grant)
        changes.push_back("update");
    return changes;
}

std::map<std::string, DacReadout> WatchCommand::Look()
{
    std::map<std::string, DacReadout> dacs;
    // A serial that cannot be selected is left out of the map, so a DAC seen on the previous look
    // reads as unplugged on this one.
    for (const std::string& serial : DacFinder::PresentSerials())
    {
        if (DacFinder::Select(m_control, serial))
            dacs[serial] = DacReadout::Read(m_control, serial);
    }
    return dacs;
}

void WatchCommand::Report(const char* event, const DacReadout& dac,
                          const std::vector<std::string>& changes, const DacReadout* before)
{
    if (m_json)
    {
        CtlJson::Value object{{"event", event}, {"time", TimeText(true)}};
        // Only a change event carries the changes array; present and plugged objects hold the
        // readout's members alone.
        if (before != nullptr)
            object["changes"] = changes;
        dac.AddJsonMembers(object);
        m_out << CtlJson::Dump(object) << std::endl;
        return;
    }
    m_out << TimeText(false) << "  " << event << "  " << TerminalText::Escape(dac.serial);
    if (before == nullptr)
    {
        m_out << "  firmware " << dac.FirmwareTextExplained() << "  " << dac.StateText() << "  "
              << RateText(dac.sampleRate) << "  " << SignalOrUnknown(dac);
        if (!dac.UpdateText().empty())
            m_out << "  update " << dac.UpdateText();
        m_out << std::endl;
        return;
    }
    // One segment per changed field, in the order Changes gives; a firmware change shows the new
    // version explained but the old one plain.
    for (const std::string& change : changes)
    {
        if (change == "state")
            m_out << "  state " << dac.StateText() << " (was " << before->StateText() << ")";
        else if (change == "sample_rate")
            m_out << "  rate " << RateText(dac.sampleRate) << " (was "
                  << RateText(before->sampleRate) << ")";
        else if (change == "signal_type")
            m_out << "  signal " << SignalOrUnknown(dac) << " (was " << SignalOrUnknown(*before)
                  << ")";
        else if (change == "firmware_version")
            m_out << "  firmware " << dac.FirmwareTextExplained() << " (was "
                  << before->FirmwareText() << ")";
        else if (change == "update")
            m_out << "  update "
                  << (dac.UpdateText().empty() ? std::string("none running") : dac.UpdateText());
    }
    m_out << std::endl;
}

void WatchCommand::Settle(const DacReadout& dac)
{
    const UpdateSettlement::Result settled = UpdateSettlement::Settle(
        UpdateJournal::ForCurrentUser(), CtlProgram::kName, dac.serial, dac.firmware);
    // A warning is printed only when the error differs from the previous one, so a journal failing
    // the same way on every settle is reported once; an empty error resets this, so the same
    // failure after a success is told again.
    if (!settled.error.empty() && settled.error != m_lastSettleError)
        m_err << CtlProgram::kName << ": warning: " << TerminalText::Escape(settled.error)
              << std::endl;
    m_lastSettleError = settled.error;
    for (const UpdateJournalRecord& record : settled.written)
    {
        if (m_json)
        {
            m_out << CtlJson::Dump({{"event", "settled"},
                                    {"time", TimeText(true)},
                                    {"serial", dac.serial},
                                    {"run", record.run},
                                    {"check", UpdateJournalRecord::CheckName(record.check)},
                                    {"firmware_after", record.firmwareAfter},
                                    {"message", record.message}})
                  << std::endl;
        }
        else
            m_out << TimeText(false) << "  settled  " << TerminalText::Escape(dac.serial) << "  "
                  << TerminalText::Escape(record.message) << std::endl;
    }
}

void WatchCommand::ReportUnplugged(const std::string& serial)
{
    if (m_json)
    {
        m_out << CtlJson::Dump(
                     {{"event", "unplugged"}, {"time", TimeText(true)}, {"serial", serial}})
              << std::endl;
        return;
    }
    m_out << TimeText(false) << "  unplugged  " << TerminalText::Escape(serial) << std::endl;
}

int WatchCommand::Run(bool json)
{
    m_json = json;
    // Until a signal: then the program ends as usual, with status 0.
    SignalPipe signals;
    std::map<std::string, DacReadout> known = Look();
    for (const auto& [serial, dac] : known)
    {
        Report("present", dac, {}, nullptr);
        Settle(dac);
    }

    auto* const manager = juce::MessageManager::getInstance();
    // The signal is checked both before and after each wait, so one arriving during the wait ends
    // the loop without another look.
    while (signals.Take() == 0)
    {
        // Plug and unplug notices arrive on this thread's message queue.
        manager->runDispatchLoopUntil(kLookPeriodMs);
        if (signals.Take() != 0)
            break;
        std::map<std::string, DacReadout> now = Look();
        // Unplugged lines for a look all come before any plugged or changed lines of that same
        // look.
        for (const auto& [serial, dac] : known)
        {
            if (now.count(serial) == 0)
                ReportUnplugged(serial);
        }
        for (const auto& [serial, dac] : now)
        {
            const auto before = known.find(serial);
            if (before == known.end())
            {
                Report("plugged", dac, {}, nullptr);
                Settle(dac);
            }
            else if (const auto changes = Changes(before->second, dac); !changes.empty())
            {
                Report("changed", dac, changes, &before->second);
                // Settling only on a firmware change keeps the journal from being touched on every
                // 200 ms look.
                if (before->second.firmware != dac.firmware)
                    Settle(dac);
            }
        }
        // The new look replaces the old one whole, so a DAC missing this time is reported as
        // plugged if it comes back.
        known = std::move(now);
    }
    return 0;
}
