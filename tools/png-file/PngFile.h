#pragma once

#include <juce_graphics/juce_graphics.h>

// The build's image generators write what they drew with this.
class PngFile
{
public:
    // Replaces the file with the image as PNG; false when the file cannot be written.
    static bool Write(const juce::Image& image, const juce::File& file);
};
