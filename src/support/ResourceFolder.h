#pragma once

#include <juce_core/juce_core.h>

// Where the application's resources live: the "Resources" folder beside the executable
// (build tree), or the installed "<prefix>/share/vuxa-zp33-updater/Resources" when the
// executable sits in "<prefix>/bin". The executable is the program's own file, however it
// was started and from whatever folder. Every part that reads a shipped file asks here.
class ResourceFolder
{
public:
    ResourceFolder() = delete;

    // The resources folder. When neither place exists the build-tree form is returned,
    // so every lookup in it reports the resource as missing.
    static juce::File get();
};
