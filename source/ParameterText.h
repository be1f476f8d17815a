#pragma once

// How the parameters' values are written and read as text, for hosts and for the editor's
// read-outs alike. Header-only on juce_core, so the hosting tests (which compile JUCE their own way)
// judge the binaries' text by these same rules.
#include "core/NumberText.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace tessel
{
// The units the read-outs show after the number, and that typed text may carry.
inline const juce::String decibelUnit { " dB" };
inline const juce::String percentUnit { " %" };

// Two decimals with a point whatever the locale; a value that rounds to zero never reads "-0.00".
inline juce::String twoDecimals (float value)
{
    const auto number = juce::String (static_cast<double> (value), 2, false);
    return number == "-0.00" ? juce::String ("0.00") : number;
}

// Host text: two decimals, and "0" for anything under one hundredth either side of zero.
inline juce::String hostText (float value)
{
    // Comparing the magnitude avoids a float-to-int cast, which is undefined for huge or NaN values.
    if (std::abs (value * 100.0f) < 1.0f)
        return "0";

    return twoDecimals (value);
}

// Read-out text: two decimals and the unit after them; "0.00" for anything that rounds to zero.
inline juce::String readoutText (double value, const juce::String& unit)
{
    const auto v = static_cast<float> (value);
    const auto hundredths = 100.0f * v;

    if (hundredths > -0.5f && hundredths < 0.5f)
        return "0.00" + unit;

    return twoDecimals (v) + unit;
}

// The number a text starts with (see core/NumberText.h), on the text's own bytes: JUCE's trimming
// misreads some malformed UTF-8, and JUCE's reader overflows its exponent on text like
// "1e777777787049998".
inline double leadingNumber (const juce::String& text)
{
    return numbers::leadingNumber (text.toRawUTF8());
}
} // namespace tessel
