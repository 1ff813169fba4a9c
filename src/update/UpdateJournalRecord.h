#pragma once

#include "platform/NameTable.h"
#include "support/ProcessIdentity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One line of the update journal: the start of an update run or its end, as one JSON object.
//
//   {"v":1,"record":"started","run":"<id>","time":"2024-05-01T12:00:00.000Z",
//    "program":"vuxa-zp33ctl","program_version":"1.0.5","pid":1234,"boot_id":"..",
//    "process_start":5678,"serial":"ZP33-000001","firmware_before":"1.0.4",
//    "firmware_before_byte":20,"system_file":{"path":"..","version":"1.0.5","sha256":".."}}
//   {"v":1,"record":"ended","run":"<id>","time":"..","program":"..","pid":1234,
//    "serial":"..","outcome":"succeeded"|"failed"|"refused","message":"..","duration_ms":36012}
//
//   {"v":1,"record":"settled","run":"<id>","time":"..","program":"..","pid":1234,
//    "serial":"..","check":"confirmed"|"not-taken","firmware_after":"1.0.5",
//    "firmware_after_byte":21,"message":".."}
//
// The ended record repeats the program, process and serial, so that a run whose started
// record was lost (rotated away, damaged) still says whose it was. A settled record tells
// what the DAC of a written (or interrupted) run answered once it was seen again: its
// program and process are those of the program that saw it, which may be another one.
struct UpdateJournalRecord
{
    static constexpr int kFormat = 1;

    enum class Kind
    {
        Started,
        Ended,
        Settled
    };
    static constexpr platform::Named<Kind> kKindNames[] = {
        {Kind::Started, "started"}, {Kind::Ended, "ended"}, {Kind::Settled, "settled"}};

    enum class Outcome
    {
        Succeeded,
        Failed, // the update ran and failed; message: the text the user was shown
        Refused // nothing was written to the DAC; message: the reason
    };
    static constexpr platform::Named<Outcome> kOutcomeNames[] = {{Outcome::Succeeded, "succeeded"},
                                                                 {Outcome::Failed, "failed"},
                                                                 {Outcome::Refused, "refused"}};

    Kind kind = Kind::Started;
    std::string run;  // pairs a started record with its ended record
    std::string time; // UTC, ISO 8601 with milliseconds
    std::string program;
    ProcessIdentity process;
    std::string serial;

    // Started records.
    std::string programVersion;
    std::string firmwareBefore; // version text, "-.-.-" when the DAC named none
    int firmwareBeforeByte = 0;
    std::string systemFilePath;
    std::optional<std::string> systemFileVersion; // nothing when the file names none
    std::optional<std::string> systemFileSha256;  // nothing when the file could not be read

    // Ended records.
    Outcome outcome = Outcome::Succeeded;
    std::string message; // empty after a success; settled records: what was seen, in words
    std::int64_t durationMs = 0;

    // Settled records: the firmware the DAC answered, and whether it is the run's file's.
    enum class Check
    {
        Confirmed,
        NotTaken
    };
    static constexpr platform::Named<Check> kCheckNames[] = {{Check::Confirmed, "confirmed"},
                                                             {Check::NotTaken, "not-taken"}};
    Check check = Check::Confirmed;
    std::string firmwareAfter;
    int firmwareAfterByte = 0;

    // The record as one line of JSON, without a line end. Text that is not valid UTF-8 is
    // written with U+FFFD in place of the bytes that are not.
    std::string ToLine() const;
    // Reads one line; nothing when it is not a record of this format (damaged, foreign, or of
    // a later format), whatever the bytes are.
    static std::optional<UpdateJournalRecord> FromLine(std::string_view line);

    static constexpr const char* OutcomeName(Outcome outcome)
    {
        return platform::NameOf(kOutcomeNames, outcome, Outcome::Failed);
    }
    static constexpr std::optional<Outcome> OutcomeNamed(std::string_view name)
    {
        return platform::ValueOf(kOutcomeNames, name);
    }
    static constexpr const char* CheckName(Check check)
    {
        return platform::NameOf(kCheckNames, check, Check::NotTaken);
    }
    // The time now, as records write it.
    static std::string TimeNow();
    // A fresh run id: 128 random bits as hex.
    static std::string NewRunId();
};
