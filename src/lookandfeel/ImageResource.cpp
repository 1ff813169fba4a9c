/*
 * Maps each ImageId to a resource name and loads the matching PNG through the CZRBResource
 * singleton, caching one image per id in m_images. getImage checks the id through getImageName,
 * then loads only while the cached slot is null. If no loader exists, or the loader yields a null
 * image, the slot stays null and the next request tries again. The destructor clears the static
 * pointer, so getInstanceWithoutCreating returns null after the shutdown pass.
 */
#include "lookandfeel/ImageResource.h"

#include "support/CZRBResource.h"

namespace Vellorin
{

namespace
{

// Resource names, indexed by ImageId.
constexpr const char* kImageNames[kNumImageIds] = {
    "arrow",
    "autoScroll",
    "close",
    "closeSmall",
    "closeWindow",
    "combine",
    "comboClose",
    "comboOpen",
    "comment",
    "cpu",
    "delay",
    "disk",
    "divide",
    "down",
    "downSmall",
    "eq",
    "eraser",
    "fadeIn",
    "fadeOut",
    "fader",
    "fastForward",
    "filter",
    "highShelf",
    "horizontalScroll",
    "hpf",
    "import",
    "io",
    "left",
    "leftRightArrow",
    "linear",
    "lock",
    "log",
    "loop",
    "lowShelf",
    "lpf",
    "mark",
    "markList",
    "maximizeWindow",
    "meter",
    "midi",
    "minimizeWindow",
    "mixerView",
    "monitor",
    "mono",
    "moveEachToLeft",
    "moveEachToRight",
    "moveGroupToLeft",
    "moveGroupToRight",
    "mute",
    "newProject",
    "newSession",
    "openProject",
    "openSession",
    "openWindow",
    "paint",
    "panX",
    "panY",
    "peaking",
    "pencil",
    "phase",
    "play",
    "plus",
    "point",
    "postFader",
    "power",
    "punchIn",
    "punchOut",
    "rec",
    "regionMute",
    "rewind",
    "right",
    "saveSession",
    "saveSessionAs",
    "scissors",
    "search",
    "selectObject",
    "selectRect",
    "send",
    "skipBack",
    "skipNext",
    "snap",
    "solo",
    "stereo",
    "stop",
    "stream",
    "surround",
    "sync",
    "timelineView",
    "trim",
    "trimAfter",
    "trimBefore",
    "unlock",
    "up",
    "upDownArrow",
    "upSmall",
    "verticalScroll",
    "Wallpaper",
};

} // namespace

// Creates the cache on the first call and returns that same pointer until the shutdown pass
// deletes it.
ImageResource* ImageResource::getInstance()
{
    if (_singletonInstance == nullptr)
        _singletonInstance = new ImageResource(); // owned by the shutdown pass
    return _singletonInstance;
}

ImageResource::ImageResource()
{
    // One null image per id makes every index from 0 to kNumImageIds - 1 valid for getReference
    // and set, and a null slot means not yet loaded.
    m_images.insertMultiple(0, juce::Image(), kNumImageIds);
}

ImageResource::~ImageResource()
{
    // The pointer is cleared only when it refers to this object, so deleting a separately
    // constructed ImageResource leaves the shared instance reachable.
    if (_singletonInstance == this)
        _singletonInstance = nullptr;
}

const char* ImageResource::getImageName(ImageId id)
{
    // The unsigned cast turns a negative id into a huge value, so one comparison rejects both
    // ends; for example, -1 fails index < kNumImageIds.
    const auto index = static_cast<unsigned int>(id);
    return index < static_cast<unsigned int>(kNumImageIds) ? kImageNames[index] : nullptr;
}

juce::Image ImageResource::getImage(ImageId id)
{
    const char* name = getImageName(id);
    if (name == nullptr)
        return {};

    const int index = static_cast<int>(id);
    if (m_images.getReference(index).isNull())
    {
        // Without a loader there is nothing to read from; the next request tries again.
        if (auto* loader = CZRBSingleton<CZRBResource>::sm_pInstance)
            m_images.set(index, loader->LoadImage(name, "png"));
    }
    // A juce::Image copy refers to the cached pixel data, and a slot that is still null returns a
    // null image.
    return m_images[index];
}

} // namespace Vellorin
