#include "PngFile.h"

bool PngFile::Write(const juce::Image& image, const juce::File& file)
{
    // A stream opened on an existing file writes over its start and keeps a longer tail.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}
