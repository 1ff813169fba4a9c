#include "support/ResourceFolder.h"

juce::File ResourceFolder::get()
{
    const auto executableFolder =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();

    const auto besideExecutable = executableFolder.getChildFile("Resources");
    if (besideExecutable.isDirectory())
        return besideExecutable;

    // Installed: <prefix>/bin/<executable> and <prefix>/share/vuxa-zp33-updater/Resources,
    // whatever the prefix.
    const auto installed = executableFolder.getParentDirectory()
                               .getChildFile("share")
                               .getChildFile("vuxa-zp33-updater")
                               .getChildFile("Resources");
    if (installed.isDirectory())
        return installed;

    return besideExecutable;
}
