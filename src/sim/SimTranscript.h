#pragma once

#include "platform/Expected.h"
#include "sim/CallRecord.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace sim
{

// Writes every call the simulated driver receives to a file, one JSON object per line:
// {"t_us":..,"serial":"..","selector":..,"type":..,"byte":..,"status":..,"reply":..}, the
// serial in UTF-8 as the device gave it.
// type and byte are null for calls without a custom message, reply is null when the reply
// carried no body byte; status is the 32-bit code as an unsigned number. Each line is
// flushed as it is written, so the file can be followed while calls arrive.
class SimTranscript
{
public:
    SimTranscript() = default;
    ~SimTranscript();

    SimTranscript(const SimTranscript&) = delete;
    SimTranscript& operator=(const SimTranscript&) = delete;

    // Starts a new file, private to the user: path must be absolute and name no file yet, in a
    // folder the service's user owns.
    platform::Expected<void> Open(const std::string& path);
    void Close();
    bool IsOpen() const;

    void Write(const CallRecord& record);

    static std::string ToJson(const CallRecord& record);

private:
    mutable std::mutex m_mutex;
    std::FILE* m_file = nullptr;
};

} // namespace sim
