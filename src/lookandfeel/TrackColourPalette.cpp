/*
 * Defines the palette's sixteen colours, which the header only declares; they are built during
 * static initialization and are read-only afterwards.
 */
#include "lookandfeel/TrackColourPalette.h"

namespace Vellorin
{

// The element count must stay sixteen to match the header's declaration.
const juce::Colour TrackColourPalette::Colours[16] = {
    juce::Colour(0xff85a33f), juce::Colour(0xffadb100), juce::Colour(0xffd3b406),
    juce::Colour(0xfff8b62c), juce::Colour(0xfff29100), juce::Colour(0xffe86c00),
    juce::Colour(0xffeb6134), juce::Colour(0xffbb3542), juce::Colour(0xffc34476),
    juce::Colour(0xffb862a3), juce::Colour(0xff8564a9), juce::Colour(0xff475aa7),
    juce::Colour(0xff5c86c4), juce::Colour(0xff0090d4), juce::Colour(0xff00acca),
    juce::Colour(0xff00a19c)};

} // namespace Vellorin
