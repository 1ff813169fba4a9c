#pragma once

#include "lookandfeel/ImageId.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vellorin
{

// Process-wide cache of the library's pictures. Each id is loaded through the resource
// loader on first use and shared afterwards; a failed load is retried on the next request.
class ImageResource : public juce::DeletedAtShutdown
{
public:
    static ImageResource* getInstance();
    // The cache if it exists; never creates one (the shutdown pass may have deleted it).
    static ImageResource* getInstanceWithoutCreating() { return _singletonInstance; }

    ImageResource();
    ~ImageResource() override;

    // The picture for id (sharing the cached pixels); a null image for an id outside
    // 0 ... 96, when the file cannot be loaded, or when no resource loader exists.
    juce::Image getImage(ImageId id);

    // The resource name (without ".png") for id, or null for an id outside 0 ... 96.
    static const char* getImageName(ImageId id);

private:
    static inline ImageResource* _singletonInstance = nullptr;

    juce::Array<juce::Image> m_images;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ImageResource)
};

} // namespace Vellorin
