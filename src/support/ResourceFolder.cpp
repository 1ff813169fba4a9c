#include "support/ResourceFolder.h"

#include <climits>
#include <unistd.h>

namespace
{
// The program's own file as the kernel knows it. JUCE builds its executable file from
// argv[0], which holds the bare name when a shell found the program on the PATH, and reads
// that against the current folder: whatever "Resources" lies there would be taken. Should
// /proc/self/exe not resolve, its own name stands in: nothing lies beside it.
juce::File ExecutableFile()
{
    const char* const self = "/proc/self/exe";
    char path[PATH_MAX];
    const ssize_t length = ::readlink(self, path, sizeof(path));
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(path))
        return juce::File(self);
    return juce::File(juce::String::fromUTF8(path, static_cast<int>(length)));
}
} // namespace

juce::File ResourceFolder::get()
{
    const auto executableFolder = ExecutableFile().getParentDirectory();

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
