#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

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

// The plug-in's parameters, in the parameter table's order (Threshold, Gain, Air): the processor
// owns one set, and the LV2 UI another that mirrors the plug-in's ports.
std::vector<std::unique_ptr<juce::RangedAudioParameter>> makeParameters();

// Sets a parameter from a value in its own units (dB or percent), the way a host's automation
// reaches it; for the tools, tests and benchmarks that drive the processor from outside.
inline void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}

// A float parameter that never holds NaN or infinity, whatever a host sends: a NaN normalised
// value (VST3), a non-finite plain value (LV2, the value tree, assignment) or text that reads as
// one keeps the value it had. JUCE limits an infinite normalised value to the range before any
// of our code sees it. The range must be linear (skew 1).
class FiniteFloatParameter : public juce::AudioParameterFloat
{
public:
    FiniteFloatParameter (const juce::ParameterID& parameterID, const juce::String& parameterName,
                          const juce::NormalisableRange<float>& plainRange, float defaultValue,
                          const juce::AudioParameterFloatAttributes& attributes);
};
} // namespace tessel
