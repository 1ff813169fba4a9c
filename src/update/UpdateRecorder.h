#pragma once

#include "update/UpdateJournal.h"
#include "update/UpdateJournalRecord.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <optional>
#include <string>

// Writes one update run into the update journal: the started record before the first
// update message, the ended record when the run has ended. A journal that cannot be written
// never stops an update: each call returns what went wrong (empty when the record is on
// disk) for the front end to tell its user, and the run goes on.
class UpdateRecorder
{
public:
    using Outcome = UpdateJournalRecord::Outcome;

    // program: the name of the program that runs the update.
    explicit UpdateRecorder(std::string program,
                            UpdateJournal journal = UpdateJournal::ForCurrentUser());

    // The started record: the DAC, its firmware before (the stable read's byte) and the system
    // file (path, the version its image names, SHA-256 of its bytes). Starts the run's clock.
    std::string Started(const std::string& serial, unsigned char firmwareBefore,
                        const juce::File& systemFile);
    // The ended record of the run Started began: the outcome and the text the user was shown
    // (the reason of a refusal), and the time since Started. Nothing when no run was started
    // or its end was already written.
    std::string Ended(Outcome outcome, const std::string& message);

    // A run refused before it began (nothing was sent to the DAC): both records at once.
    std::string Refused(const std::string& serial, unsigned char firmwareBefore,
                        const juce::File& systemFile, const std::string& reason);

    bool HasStarted() const { return m_started; }
    const std::string& RunId() const { return m_record.run; }
    const UpdateJournal& Journal() const { return m_journal; }

    // The SHA-256 of a file's bytes as lower-case hex (SystemFileDigest); nothing when it is
    // no regular file, too large, or cannot be read.
    static std::optional<std::string> Sha256Of(const juce::File& file);
    // The firmware version the image of a system file names; nothing when it names none.
    static std::optional<std::string> VersionOf(const juce::File& file);

private:
    UpdateJournal m_journal;
    UpdateJournalRecord m_record;
    std::chrono::steady_clock::time_point m_startedAt;
    bool m_started = false;
};
