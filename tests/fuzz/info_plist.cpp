// The Info.plist readers on any file content. Beside the bundle lies a file that a document
// could name as its external DTD; its text must never show up in what the readers return,
// since a property list is read from its own bytes only.

#include "FuzzFolder.h"
#include "online/CInfoPlistParser.h"
#include "online/CInstallerInfoPlistParser.h"

#include <cstring>

namespace
{
constexpr const char* kMarker = "PLANTED-DTD-TEXT";

struct Bundle
{
    fuzz::Folder scratch;
    juce::File bundle = scratch.Get().getChildFile("Some.app");
    juce::File plist = bundle.getChildFile("Contents").getChildFile("Info.plist");

    Bundle()
    {
        plist.getParentDirectory().createDirectory();
        // Both where a relative name and where an absolute one would point.
        const juce::String dtd = juce::String("<!ENTITY v \"") + kMarker + "\">";
        for (const auto& file :
             {plist.getSiblingFile("entities.dtd"), scratch.Get().getChildFile("entities.dtd")})
            file.replaceWithText(dtd);
    }
};

bool Contains(const std::uint8_t* data, std::size_t size, const char* text)
{
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i + length <= size; ++i)
        if (std::memcmp(data + i, text, length) == 0)
            return true;
    return false;
}

void Require(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Bundle bundle;
    fuzz::Folder::Write(bundle.plist, data, size);
    const bool markerInInput = Contains(data, size, kMarker);

    const CInstallerInfoPlistParser installer(bundle.bundle.getFullPathName());
    const CInfoPlistParser plain(bundle.plist.getFullPathName());
    const juce::String version = installer.getPlistVersion();
    // Both readers see the same document.
    Require(version == plain.getPlistVersion());

    for (const char* key : {"CFBundleVersion", "CFBundleShortVersionString", "v"})
    {
        const juce::String value = installer.getValue(key);
        // Keys match ignoring letter case.
        Require(value == installer.getValue(juce::String(key).toUpperCase()));
        Require(markerInInput || !value.contains(kMarker));
    }
    Require(markerInInput || !version.contains(kMarker));
    return 0;
}
