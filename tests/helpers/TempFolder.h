#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

// A fresh, empty folder below the system's temporary folder, removed with its contents. Made
// atomically under a random name, so test processes running side by side never share one;
// private to the user (0700, as a runtime folder must be) unless another mode is given.
class TempFolder
{
public:
    explicit TempFolder(const char* prefix = "vuxa-test", mode_t mode = 0700);
    ~TempFolder();

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool IsValid() const { return m_folder != juce::File(); }
    const juce::File& getFile() const { return m_folder; }
    std::string Path() const { return m_folder.getFullPathName().toStdString(); }

private:
    juce::File m_folder;
};
