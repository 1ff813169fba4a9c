// The resource loader's localized-strings table on any file content: the loader reads
// "LocalizableStrings.xml" from its folder when it is built, and looks strings up in it.

#include "FuzzFolder.h"
#include "support/CZRBResource.h"

namespace
{
void Require(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::Folder folder;
    static const juce::File table = folder.Get().getChildFile("LocalizableStrings.xml");
    fuzz::Folder::Write(table, data, size);

    const CZRBResource resources(folder.Get());
    for (const char* key :
         {"UpdateFinishedTitle", "UpdateFinishedMessage", "UpdateFailedSuffix", "x"})
    {
        const juce::String text = resources.GetLocalizedString(key);
        // Every "##" became a line break.
        Require(!text.contains("##"));
        Require(text == resources.GetLocalizedString(juce::String(key).toLowerCase()));
    }
    return 0;
}
