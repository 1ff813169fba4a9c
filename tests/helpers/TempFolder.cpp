/*
 * Creates a uniquely named folder with mkdtemp, then sets the requested mode. Any failure leaves
 * m_folder a default juce::File, so IsValid is false.
 */
#include "helpers/TempFolder.h"

#include <cstdlib>
#include <sys/stat.h>
#include <vector>

TempFolder::TempFolder(const char* prefix, mode_t mode)
{
    const auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile(juce::String(prefix) + "-XXXXXX")
                             .getFullPathName()
                             .toStdString();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        return;
    m_folder = juce::File(juce::String::fromUTF8(name.data()));
    // mkdtemp makes the folder 0700; a failed chmod removes it again rather than keeping the wrong
    // mode.
    if (::chmod(name.data(), mode) != 0)
    {
        m_folder.deleteRecursively();
        m_folder = juce::File();
    }
}

TempFolder::~TempFolder()
{
    if (IsValid())
        m_folder.deleteRecursively();
}
