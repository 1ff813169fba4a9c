#pragma once

#include <juce_core/juce_core.h>

// Folder paths of the support library and helpers to create folders and free file names.
// Per-user paths start "/Users/<login name>".
class CZRBPath
{
public:
    CZRBPath() = delete;

    // perUser: "/Users/<name>/Library/Application Support", else the system-wide form;
    // then "/folder" and "/subfolder" for each that is not empty. With create, every folder
    // along the path is made first.
    static juce::String GetApplicationDataPath(bool perUser, bool create, juce::String folder,
                                               juce::String subfolder);
    // "/Users/<name>/Music", then "/folder" and "/subfolder" as above.
    static juce::String GetMusicFolderPath(bool create, juce::String folder,
                                           juce::String subfolder);

    // Creates each folder along the absolute path, outermost first (mode 0755); folders that
    // exist or cannot be made are passed over.
    static void MakeDirectoryRecursively(const juce::String& path);

    // base + number + extension for the first number from firstNumber up whose name is not
    // taken in folder. Returns the name only.
    static juce::String GetUniqueNameByNumbering(const juce::String& folder,
                                                 const juce::String& baseName,
                                                 const juce::String& extension, int firstNumber);
};
