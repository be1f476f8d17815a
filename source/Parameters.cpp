#include "Parameters.h"

#include "ParameterText.h"

#include <cmath>

const juce::String thresholdID { "threshold" };
const juce::String thresholdName { "Threshold" };
const juce::String gainID { "gain" };
const juce::String gainName { "Gain" };
const juce::String airID { "air" };
const juce::String airName { "Air" };

namespace tessel
{
juce::String parameterValueToText (float value, int /*maximumLength*/)
{
    return hostText (value);
}

float parameterTextToValue (const juce::String& text)
{
    const auto value = static_cast<float> (leadingNumber (text));

    // JUCE reads "nan" as NaN, which the range would pass through unclamped into the parameter;
    // like any other text without a number, it reads as 0.
    return std::isnan (value) ? 0.0f : value;
}
} // namespace tessel
