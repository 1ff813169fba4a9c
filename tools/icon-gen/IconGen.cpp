// Draws the application's icon for the desktop's hicolor theme: a dark tile with the DAC's
// front panel and an upward arrow for the update, at every size the theme commonly asks for.
//
//   vuxa-icon-gen <output folder> <icon name>
//
// Writes <output folder>/<N>x<N>/apps/<icon name>.png for each size N.

#include "PngFile.h"

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{

constexpr int kSizes[] = {16, 32, 48, 64, 128, 256};

const juce::Colour kTileTop(0xff3c3c3c);
const juce::Colour kTileBottom(0xff1c1c1c);
const juce::Colour kTileEdge(0xff5e5e5e);
const juce::Colour kPanelTop(0xffe2e2e2);
const juce::Colour kPanelBottom(0xff9a9a9a);
const juce::Colour kDisplay(0xff141414);
const juce::Colour kDisplayLight(0xff7fd4ff);
const juce::Colour kArrow(0xffff9a2e);

// Everything is laid out on a unit square, so each size is the same picture.
void drawIcon(juce::Graphics& g, float size)
{
    const auto unit = [size](float x, float y, float w, float h)
    { return juce::Rectangle<float>(x * size, y * size, w * size, h * size); };

    const auto tile = unit(0.04f, 0.04f, 0.92f, 0.92f);
    const float corner = size * 0.16f;
    g.setGradientFill(juce::ColourGradient(kTileTop, tile.getTopLeft(), kTileBottom,
                                           tile.getBottomLeft(), false));
    g.fillRoundedRectangle(tile, corner);
    g.setColour(kTileEdge);
    g.drawRoundedRectangle(tile.reduced(0.5f), corner, juce::jmax(1.0f, size / 128.0f));

    // The DAC seen from the front: a wide metal panel with a display and a knob.
    const auto panel = unit(0.14f, 0.56f, 0.72f, 0.26f);
    g.setGradientFill(juce::ColourGradient(kPanelTop, panel.getTopLeft(), kPanelBottom,
                                           panel.getBottomLeft(), false));
    g.fillRoundedRectangle(panel, size * 0.04f);
    const auto display = unit(0.21f, 0.63f, 0.36f, 0.12f);
    g.setColour(kDisplay);
    g.fillRoundedRectangle(display, size * 0.02f);
    g.setColour(kDisplayLight);
    g.fillRect(display.reduced(display.getHeight() * 0.3f));
    const auto knob = unit(0.65f, 0.6f, 0.17f, 0.17f);
    g.setColour(kDisplay);
    g.fillEllipse(knob);
    g.setColour(kPanelTop);
    g.fillEllipse(knob.reduced(knob.getWidth() * 0.3f));

    // The update: an arrow rising out of the panel.
    juce::Path arrow;
    arrow.addArrow(juce::Line<float>(0.5f * size, 0.52f * size, 0.5f * size, 0.12f * size),
                   0.12f * size, 0.3f * size, 0.2f * size);
    g.setColour(kArrow);
    g.fillPath(arrow);
}

bool writeIcon(int size, const juce::File& folder, const juce::String& name)
{
    juce::Image image(juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g(image);
        drawIcon(g, float(size));
    }
    const juce::String sizeName = juce::String(size) + "x" + juce::String(size);
    const juce::File apps = folder.getChildFile(sizeName).getChildFile("apps");
    if (!apps.createDirectory())
        return false;
    return PngFile::Write(image, apps.getChildFile(name + ".png"));
}

} // namespace

int main(int argc, char** argv)
{
    // Drawing text fills JUCE's font caches; they are freed when JUCE shuts down, which
    // this scope does on every way out of main (no window is opened, no display needed).
    const juce::ScopedJuceInitialiser_GUI juceLifetime;
    if (argc != 3)
    {
        std::cerr << "usage: vuxa-icon-gen <output folder> <icon name>\n";
        return 2;
    }
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    for (const int size : kSizes)
    {
        if (!writeIcon(size, folder, argv[2]))
        {
            std::cerr << "cannot write the " << size << " pixel icon into "
                      << folder.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}
