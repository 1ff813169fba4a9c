#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace fuzz
{
// A private scratch folder for one fuzzing process, under $TMPDIR (fuzz.sh points that into
// its run folder), deleted when the process ends normally.
class Folder
{
public:
    Folder()
    {
        const char* const base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/vuxa-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_folder = juce::File(pattern);
    }
    ~Folder() { m_folder.deleteRecursively(); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const juce::File& Get() const { return m_folder; }

    // Writes the bytes as the file's whole content (an empty file for no bytes). Plain
    // POSIX calls: JUCE's file stream syncs to disk on close, which would cost most of a run.
    static void Write(const juce::File& file, const std::uint8_t* data, std::size_t size)
    {
        const int fd =
            ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            std::abort();
        for (std::size_t written = 0; written < size;)
        {
            const ssize_t got = ::write(fd, data + written, size - written);
            if (got <= 0)
                std::abort();
            written += static_cast<std::size_t>(got);
        }
        ::close(fd);
    }

private:
    juce::File m_folder;
};
} // namespace fuzz
