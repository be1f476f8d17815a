#include "Parameters.h"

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
    return text.getFloatValue();
}
} // namespace tessel
