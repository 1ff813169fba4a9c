// The update-information document as the search hands it on: the reply body read as text
// and parsed as the search parses it, then the checker's rule (the first child named
// "version", ignoring letter case, and its "version" attribute) applied to the tree.

#include "support/XmlText.h"

namespace
{
int CountElements(const juce::XmlElement& element)
{
    int count = 1;
    for (const auto* child : element.getChildIterator())
        count += CountElements(*child);
    return count;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream body(data, size, false);
    const std::unique_ptr<juce::XmlElement> root = ParseXmlText(body.readEntireStreamAsString());
    if (root == nullptr)
        return 0;

    juce::String latestVersion;
    for (const auto* child : root->getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase("version"))
        {
            latestVersion = child->getStringAttribute("version");
            break;
        }
    }
    // What the checker's dialog would show.
    const juce::String shown = latestVersion + root->getTagName();
    if (shown.length() < 0 || CountElements(*root) < 1)
        std::abort();
    return 0;
}
