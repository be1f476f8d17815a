#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tessel::render
{
struct Summary;

// Levels and gain reduction over time beside the static curve of the chosen settings.
juce::Image drawReport (const Summary& summary);

juce::MemoryBlock encodePng (const juce::Image& image);
} // namespace tessel::render
