#include "Parameters.h"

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
    // Anything that would truncate to 0 hundredths reads "0", never "0.00" or "-0.00".
    // Comparing the magnitude avoids a float-to-int cast, which is undefined for huge or NaN values.
    if (std::abs (value * 100.0f) < 1.0f)
        return "0";

    return juce::String (static_cast<double> (value), 2);
}

float parameterTextToValue (const juce::String& text)
{
    const auto value = text.getFloatValue();

    // JUCE reads "nan" as NaN, which the range would pass through unclamped into the parameter;
    // like any other text without a number, it reads as 0.
    return std::isnan (value) ? 0.0f : value;
}
} // namespace tessel
