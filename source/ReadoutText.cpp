/*
 * Formats numbers for readouts and parses typed text, removing both unit suffixes first and
 * returning no value when the parse gives NaN.
 */
#include "ReadoutText.h"

#include "ParameterText.h"

#include <cmath>

namespace tessel
{
juce::String formatReadout (double value, const juce::String& suffix)
{
    return readoutText (value, suffix);
}

std::optional<double> parseTypedValue (const juce::String& typed)
{
    const auto value = leadingNumber (typed.replace (decibelUnit, {}).replace (percentUnit, {}));

    if (std::isnan (value))
        return std::nullopt;

    return value;
}
} // namespace tessel
