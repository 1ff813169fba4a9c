#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CZRBResource;

namespace looktest
{

// A resource loader over a private temporary folder, installed as the process's loader
// for the fixture's lifetime, with a fresh image cache. The previous loader comes back
// afterwards.
class ScopedResources
{
public:
    ScopedResources();
    ~ScopedResources();

    // Writes name.png: an opaque white block of the given size (the masks' alpha).
    void writeMask(const juce::String& name, int width, int height) const;
    void removeFile(const juce::String& name) const;

    CZRBResource& loader() { return *m_loader; }
    const juce::File& folder() const { return m_folder.getFile(); }

    // Drops the image cache, so the next request loads from this folder again.
    static void resetImageCache();

private:
    juce::TemporaryFile m_folder;
    std::unique_ptr<CZRBResource> m_loader;
    CZRBResource* m_previous = nullptr;
};

// An ARGB image cleared to transparent black.
juce::Image blankImage(int width, int height);

// True when the two colours differ by at most `tolerance` in every channel.
bool near(juce::Colour a, juce::Colour b, int tolerance = 2);

} // namespace looktest
