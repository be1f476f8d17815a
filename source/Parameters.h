#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter IDs are part of the host contract: hosts key automation and saved sessions by them.
extern const juce::String thresholdID;
extern const juce::String thresholdName;
extern const juce::String gainID;
extern const juce::String gainName;
extern const juce::String airID;
extern const juce::String airName;

namespace tessel
{
// Host text shared by all three parameters.
juce::String parameterValueToText (float value, int maximumLength);
float parameterTextToValue (const juce::String& text);

// Sets a parameter from a value in its own units (dB or percent), the way a host's automation
// reaches it; for the tools, tests and benchmarks that drive the processor from outside.
inline void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}
} // namespace tessel
