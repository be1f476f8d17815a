#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tessel
{
// Read-out text: two decimals, a point as separator whatever the locale, the unit after a space,
// and never "-0.00" for values that round to zero.
juce::String formatReadout (double value, const juce::String& suffix);

// What a user typed into a read-out: the units " dB" and " %" are dropped and the leading number
// is read (text without one reads as 0). Not-a-number is refused.
std::optional<double> parseTypedValue (const juce::String& typed);
} // namespace tessel
