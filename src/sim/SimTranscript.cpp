#include "sim/SimTranscript.h"

#include <cerrno>
#include <cstring>

namespace sim
{

namespace
{
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20 || byte >= 0x7f)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            out += escaped;
        }
        else
        {
            out += c;
        }
    }
    return out + "\"";
}

template <class T> std::string OptionalNumber(const std::optional<T>& value)
{
    return value ? std::to_string(static_cast<unsigned long long>(*value)) : "null";
}
} // namespace

SimTranscript::~SimTranscript()
{
    Close();
}

bool SimTranscript::Open(const std::string& path, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr)
    {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = file;
    return true;
}

void SimTranscript::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}

bool SimTranscript::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr;
}

std::string SimTranscript::ToJson(const CallRecord& record)
{
    return "{\"t_us\":" + std::to_string(record.timeMicros) +
           ",\"serial\":" + JsonString(record.serial) +
           ",\"selector\":" + std::to_string(record.selector) +
           ",\"type\":" + OptionalNumber(record.messageType) +
           ",\"byte\":" + OptionalNumber(record.bodyByte0) +
           ",\"status\":" + std::to_string(static_cast<std::uint32_t>(record.status)) +
           ",\"reply\":" + OptionalNumber(record.replyByte0) + "}";
}

void SimTranscript::Write(const CallRecord& record)
{
    const std::string line = ToJson(record) + "\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file == nullptr)
        return;
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

} // namespace sim
