// Draws the widget library's pictures. They are used as alpha masks (painted in the
// widget's state colour), so only their alpha matters; they are drawn in white.
//
//   vuxa-mask-gen <output folder>
//
// Sizes: the window buttons are 10 x 10 for the 14-pixel buttons of a 16-pixel title bar;
// the combo-box arrow is 10 x 6 for the 20 x 24 button area of a 24-pixel combo box.

#include "PngFile.h"

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <iostream>

namespace
{

constexpr float kStroke = 1.5f;

struct Mask
{
    const char* name;
    int width;
    int height;
    std::function<void(juce::Graphics&, float w, float h)> draw;
};

void strokeLines(juce::Graphics& g, std::initializer_list<juce::Line<float>> lines,
                 juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::mitered)
{
    juce::Path path;
    for (const auto& line : lines)
    {
        path.startNewSubPath(line.getStart());
        path.lineTo(line.getEnd());
    }
    g.strokePath(path, juce::PathStrokeType(kStroke, joint, juce::PathStrokeType::square));
}

const Mask kMasks[] = {
    {"minimizeWindow", 10, 10,
     [](juce::Graphics& g, float w, float h) {
         strokeLines(g, {{1.0f, h - 1.75f, w - 1.0f, h - 1.75f}});
     }},
    {"maximizeWindow", 10, 10,
     [](juce::Graphics& g, float w, float h)
     {
         g.drawRect(juce::Rectangle<float>(0.5f, 0.5f, w - 1.0f, h - 1.0f), kStroke);
         g.fillRect(juce::Rectangle<float>(0.5f, 0.5f, w - 1.0f, 2.5f)); // title strip
     }},
    {"closeWindow", 10, 10,
     [](juce::Graphics& g, float w, float h) {
         strokeLines(g, {{1.5f, 1.5f, w - 1.5f, h - 1.5f}, {w - 1.5f, 1.5f, 1.5f, h - 1.5f}});
     }},
    {"comboOpen", 10, 6,
     [](juce::Graphics& g, float w, float h)
     {
         juce::Path chevron;
         chevron.startNewSubPath(1.0f, 1.0f);
         chevron.lineTo(w * 0.5f, h - 1.25f);
         chevron.lineTo(w - 1.0f, 1.0f);
         g.strokePath(chevron, juce::PathStrokeType(kStroke, juce::PathStrokeType::mitered,
                                                    juce::PathStrokeType::butt));
     }},
    {"arrow", 10, 10,
     [](juce::Graphics& g, float w, float h)
     {
         strokeLines(g, {{1.0f, h * 0.5f, w - 1.5f, h * 0.5f},
                         {w * 0.55f, 1.5f, w - 1.5f, h * 0.5f},
                         {w * 0.55f, h - 1.5f, w - 1.5f, h * 0.5f}});
     }},
};

bool writeMask(const Mask& mask, const juce::File& folder)
{
    juce::Image image(juce::Image::ARGB, mask.width, mask.height, true);
    {
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        mask.draw(g, float(mask.width), float(mask.height));
    }

    return PngFile::Write(image, folder.getChildFile(juce::String(mask.name) + ".png"));
}

} // namespace

int main(int argc, char** argv)
{
    // Drawing text fills JUCE's font caches; they are freed when JUCE shuts down, which
    // this scope does on every way out of main (no window is opened, no display needed).
    const juce::ScopedJuceInitialiser_GUI juceLifetime;
    if (argc != 2)
    {
        std::cerr << "usage: vuxa-mask-gen <output folder>\n";
        return 2;
    }
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    for (const auto& mask : kMasks)
    {
        if (!writeMask(mask, folder))
        {
            std::cerr << "cannot write " << mask.name << ".png\n";
            return 1;
        }
    }
    return 0;
}
