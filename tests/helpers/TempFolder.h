#pragma once

#include <juce_core/juce_core.h>

// A fresh, empty folder below the system's temporary folder, removed with its contents.
class TempFolder
{
public:
    TempFolder()
        : m_folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getNonexistentChildFile("vuxa-supportlib", "", false))
    {
        m_folder.createDirectory();
    }
    ~TempFolder() { m_folder.deleteRecursively(); }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const juce::File& getFile() const { return m_folder; }

private:
    juce::File m_folder;
};
