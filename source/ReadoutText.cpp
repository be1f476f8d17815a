#include "ReadoutText.h"

#include <cmath>

namespace tessel
{
juce::String formatReadout (double value, const juce::String& suffix)
{
    static const juce::String zero ("0.00");

    const auto v = static_cast<float> (value);
    const auto hundredths = 100.0f * v;

    if (hundredths > -0.5f && hundredths < 0.5f)
        return zero + suffix;

    auto number = juce::String (static_cast<double> (v), 2, false);

    // A value just below -0.005 still rounds to zero at two decimals.
    if (number == "-0.00")
        number = zero;

    return number + suffix;
}

std::optional<double> parseTypedValue (const juce::String& typed)
{
    const auto text = typed.replace (" dB", {}).replace (" %", {}).trim();
    auto characters = text.getCharPointer();
    const auto value = juce::CharacterFunctions::readDoubleValue (characters);

    if (std::isnan (value))
        return std::nullopt;

    return value;
}
} // namespace tessel
