/*
 * Records one update run in the journal as a started line and an ended line built from one shared
 * record. Started fills m_record, stamps the steady clock and appends the record. Ended copies
 * that record, adds the outcome, the message and the elapsed milliseconds, and appends the copy,
 * so both lines share the run id, serial and file facts. m_started makes Ended do nothing unless
 * Started has run since the last Ended. Refused chains the two calls.
 */
#include "update/UpdateRecorder.h"

#include "ProductInfo.h"
#include "protocol/DacProtocol.h"
#include "update/SystemFileDigest.h"
#include "update/VsbFormat.h"

UpdateRecorder::UpdateRecorder(std::string program, UpdateJournal journal)
    : m_journal(std::move(journal))
{
    m_record.program = std::move(program);
}

std::string UpdateRecorder::Started(const std::string& serial, unsigned char firmwareBefore,
                                    const juce::File& systemFile)
{
    // The clock is read before the file is hashed and its version read, so the run's duration
    // includes that work.
    m_startedAt = std::chrono::steady_clock::now();
    m_started = true;
    m_record.kind = UpdateJournalRecord::Kind::Started;
    // Each Started draws a new run id, and the ended record copies it.
    m_record.run = UpdateJournalRecord::NewRunId();
    m_record.time = UpdateJournalRecord::TimeNow();
    m_record.programVersion = ProductInfo::kVersion;
    m_record.process = ProcessIdentity::Current();
    m_record.serial = serial;
    m_record.firmwareBeforeByte = firmwareBefore;
    m_record.firmwareBefore = protocol::FirmwareVersionText(firmwareBefore);
    m_record.systemFilePath = systemFile.getFullPathName().toStdString();
    // Either of these may be empty when the file names no version or cannot be hashed.
    m_record.systemFileVersion = VersionOf(systemFile);
    m_record.systemFileSha256 = Sha256Of(systemFile);
    return m_journal.Append(m_record.ToLine());
}

std::string UpdateRecorder::Ended(Outcome outcome, const std::string& message)
{
    // Without a pending Started there is nothing to end, so a second Ended writes nothing and
    // returns an empty string, just as a success does.
    if (!m_started)
        return {};
    m_started = false;
    // The record is copied, so m_record keeps the facts exactly as Started set them.
    UpdateJournalRecord ended = m_record;
    ended.kind = UpdateJournalRecord::Kind::Ended;
    ended.time = UpdateJournalRecord::TimeNow();
    ended.outcome = outcome;
    ended.message = message;
    ended.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - m_startedAt)
                           .count();
    return m_journal.Append(ended.ToLine());
}

std::string UpdateRecorder::Refused(const std::string& serial, unsigned char firmwareBefore,
                                    const juce::File& systemFile, const std::string& reason)
{
    const std::string started = Started(serial, firmwareBefore, systemFile);
    const std::string ended = Ended(Outcome::Refused, reason);
    // The first error wins: the started append's text if it failed, otherwise the ended append's,
    // empty only when both lines were written. Ended runs either way.
    return started.empty() ? ended : started;
}

std::optional<std::string> UpdateRecorder::Sha256Of(const juce::File& file)
{
    return SystemFileDigest::Sha256(file);
}

std::optional<std::string> UpdateRecorder::VersionOf(const juce::File& file)
{
    // Only a file of exactly the system file's size is read; any other size names no version.
    if (file.getSize() != static_cast<juce::int64>(VsbFormat::FileSize))
        return std::nullopt;
    juce::FileInputStream in(file);
    // The version byte sits at the protocol's firmware version offset inside the image, so the
    // header's size is added first.
    if (!in.openedOk() || !in.setPosition(static_cast<juce::int64>(
                              VsbFormat::HeaderSize + protocol::kFirmwareVersionOffset)))
        return std::nullopt;
    std::uint8_t byte = 0;
    if (in.read(&byte, 1) != 1)
        return std::nullopt;
    const std::string text = protocol::FirmwareVersionText(byte);
    // A byte whose text is the no-version text counts as naming nothing.
    if (text == protocol::kNoVersionText)
        return std::nullopt;
    return text;
}
