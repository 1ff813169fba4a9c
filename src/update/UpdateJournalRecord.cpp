/*
 * Converts update journal records to and from one JSON line each. ToLine writes the common fields,
 * then only those of the record's kind, in a fixed member order. FromLine parses without
 * exceptions, checks the format number, the common fields and the process fields, then hands the
 * object to the reader for its kind. The readers fill the record in place and return false on any
 * missing or mistyped member, so a damaged or foreign line yields nothing rather than a partly
 * filled record. TimeNow and NewRunId supply the time and run fields for new records.
 */
#include "update/UpdateJournalRecord.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace
{
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// False when the member is missing or not a string; value is then left untouched.
bool ReadString(const Json& object, const char* key, std::string& value)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return false;
    value = found->get<std::string>();
    return true;
}

// A string or null (or no member at all): nothing for the latter two.
bool ReadOptionalString(const Json& object, const char* key, std::optional<std::string>& value)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
    {
        value.reset();
        return true;
    }
    if (!found->is_string())
        return false;
    value = found->get<std::string>();
    return true;
}

// Floats and strings of digits fail is_number_integer; the bounds are inclusive.
bool ReadInteger(const Json& object, const char* key, std::int64_t low, std::int64_t high,
                 std::int64_t& value)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return false;
    // An unsigned number is compared with high before the cast, so a value of 2^63 or more cannot
    // wrap to a negative one and slip through; a byte field holding 300 fails here against high
    // 255.
    if (found->is_number_unsigned())
    {
        const auto number = found->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high))
            return false;
        value = static_cast<std::int64_t>(number);
    }
    else
        value = found->get<std::int64_t>();
    return value >= low && value <= high;
}

// The process fields; boot and start are absent in records of a system without them.
bool ReadProcess(const Json& object, ProcessIdentity& process)
{
    std::int64_t pid = 0;
    // A pid of zero or below, or above INT32_MAX, refuses the whole line.
    if (!ReadInteger(object, "pid", 1, INT32_MAX, pid))
        return false;
    process.pid = static_cast<long>(pid);
    // boot_id may be absent, but when present it must be a string.
    if (object.contains("boot_id") && !ReadString(object, "boot_id", process.bootId))
        return false;
    if (const auto start = object.find("process_start"); start != object.end())
    {
        // Non-negative JSON integers are stored as unsigned, so this refuses negative, fractional
        // and non-numeric values alike.
        if (!start->is_number_unsigned())
            return false;
        process.startTicks = start->get<std::uint64_t>();
    }
    return true;
}

bool ReadStarted(const Json& object, UpdateJournalRecord& record)
{
    std::int64_t byte = 0;
    if (!ReadString(object, "program_version", record.programVersion) ||
        !ReadString(object, "firmware_before", record.firmwareBefore) ||
        !ReadInteger(object, "firmware_before_byte", 0, 255, byte))
        return false;
    record.firmwareBeforeByte = static_cast<int>(byte);
    const auto file = object.find("system_file");
    // system_file must be an object holding a string path; version and sha256 may each be null or
    // absent.
    return file != object.end() && file->is_object() &&
           ReadString(*file, "path", record.systemFilePath) &&
           ReadOptionalString(*file, "version", record.systemFileVersion) &&
           ReadOptionalString(*file, "sha256", record.systemFileSha256);
}

bool ReadEnded(const Json& object, UpdateJournalRecord& record)
{
    std::string outcome;
    if (!ReadString(object, "outcome", outcome) || !ReadString(object, "message", record.message) ||
        !ReadInteger(object, "duration_ms", 0, INT64_MAX, record.durationMs))
        return false;
    // An outcome name outside kOutcomeNames refuses the line rather than defaulting.
    const auto named = UpdateJournalRecord::OutcomeNamed(outcome);
    if (!named)
        return false;
    record.outcome = *named;
    return true;
}
bool ReadSettled(const Json& object, UpdateJournalRecord& record)
{
    std::string check;
    std::int64_t byte = 0;
    if (!ReadString(object, "check", check) ||
        !ReadString(object, "firmware_after", record.firmwareAfter) ||
        !ReadInteger(object, "firmware_after_byte", 0, 255, byte) ||
        !ReadString(object, "message", record.message))
        return false;
    record.firmwareAfterByte = static_cast<int>(byte);
    // As with outcomes, a check name outside kCheckNames refuses the line.
    const auto named = platform::ValueOf(UpdateJournalRecord::kCheckNames, check);
    if (!named)
        return false;
    record.check = *named;
    return true;
}
} // namespace

std::string UpdateJournalRecord::ToLine() const
{
    OrderedJson line;
    line["v"] = kFormat;
    line["record"] = platform::NameOf(kKindNames, kind, Kind::Ended);
    line["run"] = run;
    line["time"] = time;
    line["program"] = program;
    // Only started records carry program_version, which ReadStarted requires.
    if (kind == Kind::Started)
        line["program_version"] = programVersion;
    line["pid"] = process.pid;
    // An empty boot id and a start of zero are left out; ReadProcess accepts either member being
    // absent.
    if (!process.bootId.empty())
        line["boot_id"] = process.bootId;
    if (process.startTicks != 0)
        line["process_start"] = process.startTicks;
    line["serial"] = serial;
    if (kind == Kind::Started)
    {
        line["firmware_before"] = firmwareBefore;
        line["firmware_before_byte"] = firmwareBeforeByte;
        OrderedJson file;
        file["path"] = systemFilePath;
        // A missing version or hash is written as null, which ReadOptionalString reads back as
        // nothing.
        file["version"] = systemFileVersion ? OrderedJson(*systemFileVersion) : OrderedJson();
        file["sha256"] = systemFileSha256 ? OrderedJson(*systemFileSha256) : OrderedJson();
        line["system_file"] = std::move(file);
    }
    else if (kind == Kind::Settled)
    {
        line["check"] = CheckName(check);
        line["firmware_after"] = firmwareAfter;
        line["firmware_after_byte"] = firmwareAfterByte;
        line["message"] = message;
    }
    else
    {
        // Ended records, and any kind that is neither started nor settled, get the outcome fields.
        line["outcome"] = OutcomeName(outcome);
        line["message"] = message;
        line["duration_ms"] = durationMs;
    }
    // ASCII only: a line stays readable whatever the reader's locale, and a serial with
    // bytes that are not UTF-8 cannot make the writer fail.
    return line.dump(-1, ' ', true, OrderedJson::error_handler_t::replace);
}

std::optional<UpdateJournalRecord> UpdateJournalRecord::FromLine(std::string_view line)
{
    // With exceptions off, invalid JSON comes back as a discarded value instead of throwing; valid
    // JSON that is an array or a number is refused by the object check.
    const Json object = Json::parse(line.begin(), line.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    std::int64_t format = 0;
    std::string kind;
    UpdateJournalRecord record;
    // Only format kFormat is accepted, so lines of a later format are refused; an empty run id
    // refuses the line too, since it could not pair a started record with its end.
    if (!ReadInteger(object, "v", kFormat, kFormat, format) ||
        !ReadString(object, "record", kind) || !ReadString(object, "run", record.run) ||
        record.run.empty() || !ReadString(object, "time", record.time) ||
        !ReadString(object, "program", record.program) ||
        !ReadString(object, "serial", record.serial) || !ReadProcess(object, record.process))
        return std::nullopt;
    const std::optional<Kind> named = platform::ValueOf(kKindNames, kind);
    if (!named)
        return std::nullopt;
    record.kind = *named;
    // ValueOf has already refused unknown names, so whatever is neither started nor ended is read
    // as settled.
    const bool read = record.kind == Kind::Started ? ReadStarted(object, record)
                      : record.kind == Kind::Ended ? ReadEnded(object, record)
                                                   : ReadSettled(object, record);
    if (!read)
        return std::nullopt;
    return record;
}

std::string UpdateJournalRecord::TimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds come from the same instant as the seconds; the remainder is negative for
    // instants before the epoch, so -250 becomes 750 below.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // The 19 characters of date and time plus the five of ".mmmZ" fit well within 40 bytes.
    char text[40];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof(text) - length, ".%03dZ",
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    return text;
}

std::string UpdateJournalRecord::NewRunId()
{
    // Each random_device value is printed as 8 zero-padded hex digits; four of them give a
    // 32-character id.
    std::random_device random;
    std::string id;
    for (int part = 0; part < 4; ++part)
    {
        char hex[9];
        std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned>(random()));
        id += hex;
    }
    return id;
}
