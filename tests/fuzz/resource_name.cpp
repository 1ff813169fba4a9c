// Resource-name resolution on any name and type (the input's bytes up to its first zero are
// the name, the rest the type, both as UTF-8). A name that resolves names a regular file
// directly inside the resources folder, and loading it reads that file's bytes; everything
// else is missing. Around the folder lie files and folders a name must never reach.

#include "FuzzFolder.h"
#include "support/CZRBResource.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

struct Layout
{
    fuzz::Folder scratch;
    juce::File resources = scratch.Get().getChildFile("Resources");

    Layout()
    {
        resources.getChildFile("sub").createDirectory();
        resources.getChildFile("comboOpen.png").replaceWithText("not really a picture");
        resources.getChildFile("LocalizableStrings.xml")
            .replaceWithText("<LocalizableStrings><A Text=\"a##b\"/></LocalizableStrings>");
        resources.getChildFile("noext").replaceWithText("plain");
        resources.getChildFile("empty.txt").create();
        resources.getChildFile("..x").replaceWithText("dots");
        resources.getChildFile("sub").getChildFile("inner.png").replaceWithText("inner");
        scratch.Get().getChildFile("outside.png").replaceWithText("outside");
        scratch.Get().getChildFile("Resources.png").replaceWithText("beside");
        char* const real = ::realpath(resources.getFullPathName().toRawUTF8(), nullptr);
        Require(real != nullptr);
        realResources = juce::File(juce::String::fromUTF8(real));
        std::free(real);
    }

    juce::File realResources;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Layout layout;
    static CZRBResource loader(layout.resources);

    std::size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    const auto name =
        juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(split));
    const std::size_t typeStart = split < size ? split + 1 : size;
    const auto type = juce::String::fromUTF8(reinterpret_cast<const char*>(data + typeStart),
                                             static_cast<int>(size - typeStart));

    const juce::String path = loader.GetFullPath(name, type);
    int fileSize = 0;
    const int read = loader.Load(name, type, nullptr, 0, &fileSize);
    Require(read == 0);
    if (path.isEmpty())
    {
        Require(fileSize == -1);
        return 0;
    }

    // Textually: the folder, one separator, one plain file-name part.
    const juce::String prefix = layout.resources.getFullPathName() + "/";
    Require(path.startsWith(prefix));
    const juce::String part = path.substring(prefix.length());
    Require(part.isNotEmpty() && !part.containsChar('/') && part != "." && part != "..");
    // And for the file system: the file's own folder is the resources folder.
    char* const real = ::realpath(path.toRawUTF8(), nullptr);
    Require(real != nullptr);
    const juce::File resolved(juce::String::fromUTF8(real));
    std::free(real);
    Require(resolved.getParentDirectory() == layout.realResources);
    Require(resolved.existsAsFile());

    // Loading reads exactly that file.
    Require(fileSize == static_cast<int>(resolved.getSize()));
    juce::MemoryBlock expected;
    Require(resolved.loadFileAsData(expected));
    std::vector<char> buffer(static_cast<std::size_t>(fileSize) + 1);
    Require(loader.Load(name, type, buffer.data(), static_cast<int>(buffer.size()), nullptr) ==
            fileSize);
    Require(expected.getSize() == 0 ||
            std::memcmp(buffer.data(), expected.getData(), expected.getSize()) == 0);
    return 0;
}
