#pragma once

// How the parameters' values are written and read as text: host text, the editor's read-outs and
// what a user types into them. Without JUCE, so the plug-in's formats and the web page (this code
// compiled to WebAssembly) write and read the same texts.
#include "core/NumberText.h"
#include "core/ParameterTable.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::text
{
// The units the read-outs show after the number, and that typed text may carry.
inline constexpr std::string_view decibelUnit { " dB" };
inline constexpr std::string_view percentUnit { " %" };

constexpr std::string_view unitOf (parameters::Unit unit) noexcept
{
    return unit == parameters::Unit::decibels ? decibelUnit : percentUnit;
}

// Two decimals as printf writes them, with a point whatever the locale a host has set; a value
// that rounds to zero never reads "-0.00".
inline std::string twoDecimals (float value)
{
    char buffer[64]; // the largest float takes 39 digits before the point
#if defined(__cpp_lib_to_chars)
    const auto [end, error] = std::to_chars (buffer, buffer + sizeof buffer, static_cast<double> (value), std::chars_format::fixed, 2);
    std::string number (buffer, error == std::errc() ? end : buffer);
#else
    // Libraries without floating-point to_chars (emscripten's, for the web page) have only the "C"
    // locale, where printf writes the same text.
    const auto length = std::snprintf (buffer, sizeof buffer, "%.2f", static_cast<double> (value));
    std::string number (buffer, length > 0 && length < (int) sizeof buffer ? (size_t) length : 0);
#endif
    return number == "-0.00" ? std::string ("0.00") : number;
}

// Host text: two decimals, and "0" for anything under one hundredth either side of zero.
inline std::string hostText (float value)
{
    // Comparing the magnitude avoids a float-to-int cast, which is undefined for huge or NaN values.
    if (std::abs (value * 100.0f) < 1.0f)
        return "0";

    return twoDecimals (value);
}

// Read-out text: two decimals and the unit after them; "0.00" for anything that rounds to zero.
inline std::string readoutText (double value, std::string_view unit)
{
    const auto v = static_cast<float> (value);
    const auto hundredths = 100.0f * v;

    return (hundredths > -0.5f && hundredths < 0.5f ? std::string ("0.00") : twoDecimals (v)) + std::string (unit);
}

// What a user typed into a read-out: every " dB" and " %" dropped, then the leading number (text
// without one reads as 0). Not-a-number is refused.
inline std::optional<double> typedValue (std::string_view typed)
{
    std::string text (typed);

    for (const auto unit : { decibelUnit, percentUnit })
        for (auto at = text.find (unit); at != std::string::npos; at = text.find (unit, at))
            text.erase (at, unit.size());

    const auto value = numbers::leadingNumber (text);

    if (std::isnan (value))
        return std::nullopt;

    return value;
}

// The value a parameter holds when its knob is set to `value` while it holds `current`: limited
// to the range and snapped to the knob's interval while still a double, as the editor's slider
// does, then held as the parameter holds it. Non-finite values change nothing.
inline float heldFromKnob (const parameters::Parameter& parameter, double value, float current)
{
    if (! std::isfinite (value))
        return current;

    const auto minimum = static_cast<double> (parameter.minimum), maximum = static_cast<double> (parameter.maximum);
    const auto step = static_cast<double> (parameter.step);
    const auto limit = [&] (double v) { return v < minimum ? minimum : (v > maximum ? maximum : v); };

    return parameter.apply (static_cast<float> (limit (minimum + step * std::floor ((limit (value) - minimum) / step + 0.5))), current);
}

// The value a parameter holds after `typed` is entered in the editor while it holds `current`.
// Not-a-number and infinities change nothing.
inline float heldAfterTyping (const parameters::Parameter& parameter, std::string_view typed, float current)
{
    const auto value = typedValue (typed);
    return value.has_value() ? heldFromKnob (parameter, *value, current) : current;
}
} // namespace tessel::text
