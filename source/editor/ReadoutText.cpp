/*
 * Hands read-out formatting and parsing to the parameter text functions, passing typed text on as
 * UTF-8.
 */
#include "editor/ReadoutText.h"

#include "parameters/ParameterText.h"

#include <cmath>

namespace tessel
{
juce::String formatReadout (double value, const juce::String& suffix)
{
    return readoutText (value, suffix);
}

std::optional<double> parseTypedValue (const juce::String& typed)
{
    return text::typedValue (typed.toRawUTF8());
}
} // namespace tessel
