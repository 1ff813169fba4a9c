#include "support/ResourceFolder.h"

juce::File ResourceFolder::get()
{
    const auto executableFolder =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();

    const auto besideExecutable = executableFolder.getChildFile("Resources");
    if (besideExecutable.isDirectory())
        return besideExecutable;

    const auto installed = executableFolder.getParentDirectory().getChildFile("share").getChildFile(
        "vuxa-zp33-updater");
    if (installed.isDirectory())
        return installed;

    return besideExecutable;
}
