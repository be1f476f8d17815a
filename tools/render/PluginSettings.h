#pragma once

#include "Options.h"

class TesselAudioProcessor;

// The plug-in's settings for a render: a saved state loaded, the options' values checked against
// the parameters' ranges and applied over it.
namespace tessel::render
{
// Loads a saved state into the processor; a block the processor would ignore is an error here.
void loadState (const juce::File& file, TesselAudioProcessor& processor);

// Throws UsageError for an option's value outside its parameter's range.
void checkRanges (TesselAudioProcessor& processor, const Options& options);

// Sets every parameter an option gives a value for.
void applyParameters (TesselAudioProcessor& processor, const Options& options);

// What a parameter holds, in its own units.
float parameterValue (TesselAudioProcessor& processor, const juce::String& id);
} // namespace tessel::render
