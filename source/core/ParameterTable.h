#pragma once

#include <array>
#include <cmath>
#include <string_view>

// The three parameters as every format presents them: IDs (keys in hosts' saved sessions),
// names, ranges, steps, defaults and units. The JUCE formats build their parameters from this
// table and the LV2 plug-in's Turtle is written from it, so no format states a range of its own.
namespace tessel::parameters
{
enum class Unit
{
    decibels,
    percent
};

struct Parameter
{
    std::string_view id, name;
    float minimum, maximum, step, defaultValue;
    Unit unit;

    // The value a parameter holds when set to `value` in its own units, as JUCE's float parameter
    // computes it (to the nearest step, to its normalised form and back, then to the nearest step
    // again), so that every format lands on the same bits. Both snaps count: a value just under a
    // midpoint between steps can land on the other step without the first. A non-finite value
    // keeps `current`.
    float apply (float value, float current) const noexcept
    {
        if (! std::isfinite (value))
            return current;

        auto proportion = (snap (value) - minimum) / (maximum - minimum);
        proportion = proportion < 0.0f ? 0.0f : (proportion > 1.0f ? 1.0f : proportion);
        return snap (minimum + (maximum - minimum) * proportion);
    }

    // The nearest step, limited to the range (JUCE's snapping for a linear range).
    float snap (float value) const noexcept
    {
        const auto v = minimum + step * std::floor ((value - minimum) / step + 0.5f);
        return (v <= minimum || maximum <= minimum) ? minimum : (v >= maximum ? maximum : v);
    }
};

// In host order: hosts number the parameters 0, 1, 2 in this order.
inline constexpr std::array<Parameter, 3> table { {
    { "threshold", "Threshold", -36.0f, 0.0f, 0.01f, 0.0f, Unit::decibels },
    { "gain", "Gain", -36.0f, 0.0f, 0.01f, 0.0f, Unit::decibels },
    { "air", "Air", 0.0f, 100.0f, 0.01f, 0.0f, Unit::percent },
} };

enum Index
{
    threshold,
    gain,
    air
};

// The parameters' values in host order.
using Values = std::array<float, table.size()>;

inline constexpr Values defaults() noexcept { return { table[0].defaultValue, table[1].defaultValue, table[2].defaultValue }; }
} // namespace tessel::parameters
