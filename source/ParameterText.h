#pragma once

// How the parameters' values are written and read as text, for hosts and for the editor's
// read-outs alike. Header-only on juce_core, so the hosting tests (which compile JUCE their own way)
// judge the binaries' text by these same rules.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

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

// The number a text starts with, leading spaces skipped; 0 when it has none. NaN and infinities
// come through as read: each caller decides what they mean. A number too large for a double reads
// as the largest double (it is still a number someone wrote), one too small as zero. Read by the standard library rather than JUCE's reader,
// whose exponent overflows an int on text like "1e777777787049998"; with a point as the decimal
// separator whatever the locale.
inline double leadingNumber (const juce::String& text)
{
    // On the bytes themselves: JUCE's own trimming misreads some malformed UTF-8.
    const auto* first = text.toRawUTF8();
    const auto* const last = first + std::strlen (first);

    while (first != last && (*first == ' ' || (*first >= '\t' && *first <= '\r')))
        ++first;

    const auto negative = first != last && *first == '-';

    if (first != last && (*first == '-' || *first == '+'))
        ++first;

    auto value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value, std::chars_format::general);

    if (end == first)
        return 0.0;

    if (error == std::errc::result_out_of_range)
    {
        const auto* const exponent = std::find_if (first, end, [] (char c) { return c == 'e' || c == 'E'; });
        const auto tiny = exponent != end && exponent + 1 != end && exponent[1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::max();
    }

    return negative ? -value : value;
}
} // namespace tessel
