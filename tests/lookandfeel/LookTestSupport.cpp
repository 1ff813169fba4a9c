/*
 * Builds a temporary folder of PNG masks and installs a loader over it as the process-wide
 * CZRBResource instance, so image lookups in tests read only files the test wrote. The constructor
 * and destructor swap the instance pointer and clear the image cache in mirrored order. Small
 * helpers make blank images and compare colours with a tolerance for pixel checks.
 */
#include "LookTestSupport.h"

#include "lookandfeel/ImageResource.h"
#include "support/CZRBResource.h"

#include <cstdlib>

namespace looktest
{

ScopedResources::ScopedResources()
{
    // The folder must exist before the loader is built on it and before any mask is written into
    // it.
    m_folder.getFile().createDirectory();
    m_loader = std::make_unique<CZRBResource>(m_folder.getFile());
    m_previous = CZRBSingleton<CZRBResource>::sm_pInstance;
    CZRBSingleton<CZRBResource>::sm_pInstance = m_loader.get();
    // Cleared after the swap, so images cached through the previous loader are not served from
    // this folder's fixture.
    resetImageCache();
}

ScopedResources::~ScopedResources()
{
    // The cache is dropped before the previous loader returns, so no image read from this folder
    // outlives the fixture.
    resetImageCache();
    CZRBSingleton<CZRBResource>::sm_pInstance = m_previous;
    m_folder.getFile().deleteRecursively();
}

void ScopedResources::writeMask(const juce::String& name, int width, int height) const
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    image.clear(image.getBounds(), juce::Colours::white);
    const juce::File file = folder().getChildFile(name + ".png");
    // Deleted first because a FileOutputStream on an existing file appends, which would leave the
    // old PNG in front of the new one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

void ScopedResources::removeFile(const juce::String& name) const
{
    folder().getChildFile(name + ".png").deleteFile();
}

void ScopedResources::resetImageCache()
{
    // The cache is a shutdown-pass singleton; deleting it makes the next use build a new one.
    delete Vellorin::ImageResource::getInstanceWithoutCreating();
}

juce::Image blankImage(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true);
}

bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    // Each channel is checked on its own, so an alpha of 0xa8 still matches 0xaa with the default
    // tolerance of 2.
    const auto close = [tolerance](int x, int y) { return std::abs(x - y) <= tolerance; };
    return close(a.getAlpha(), b.getAlpha()) && close(a.getRed(), b.getRed()) &&
           close(a.getGreen(), b.getGreen()) && close(a.getBlue(), b.getBlue());
}

} // namespace looktest
