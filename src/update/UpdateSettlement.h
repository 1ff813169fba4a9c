#pragma once

#include "update/UpdateHistory.h"
#include "update/UpdateJournal.h"
#include "update/UpdateJournalRecord.h"

#include <string>
#include <vector>

// Settles what the update journal left open about a DAC once a program sees the DAC answer
// a firmware version: its newest written (or interrupted) run is confirmed when the DAC runs
// that run's file's version and not taken when it runs another, and an older open run is
// confirmed when the DAC runs its version (a later run wrote it). Every program that sees a
// DAC settles it; deciding and appending happen under the journal's lock, so two programs
// that see the DAC at the same moment write one settling record between them.
class UpdateSettlement
{
public:
    UpdateSettlement() = delete;

    struct Result
    {
        std::vector<UpdateJournalRecord> written; // the settling records appended
        std::string error;                        // why the journal could not be settled
    };

    // The DAC with this serial answers this firmware byte (one that names no version, such
    // as 0xFF while it waits for its re-plug, settles nothing). program: who saw it.
    static Result
    Settle(const UpdateJournal& journal, const std::string& program, const std::string& serial,
           unsigned char firmware,
           const UpdateHistory::RunningCheck& running = UpdateHistory::DefaultRunningCheck());

    // The records that settle a history's open runs of the DAC, newest run first.
    static std::vector<UpdateJournalRecord> Decide(const UpdateHistory& history,
                                                   const std::string& program,
                                                   const std::string& serial,
                                                   unsigned char firmware);

    // What a settled run says, in words: both versions when they differ.
    static std::string Message(const UpdateHistory::Run& run, UpdateJournalRecord::Check check,
                               const std::string& firmwareAfter);
};
