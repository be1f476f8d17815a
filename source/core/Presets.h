#pragma once

#include "ParameterTable.h"

#include <array>
#include <cctype>
#include <string_view>

// The factory presets: vocal starting points, held once here for every format (the LV2 bundle's
// presets, the renderer's --preset). Values are in the parameters' own units, on their 0.01 grid.
namespace tessel::presets
{
struct Preset
{
    std::string_view name, purpose;
    parameters::Values values; // threshold dB, gain dB, air %
};

// clang-format off
inline constexpr std::array<Preset, 6> table { {
    { "Gentle Levelling", "evens out a dynamic performance and keeps its shape",           { -10.0f,  0.0f,  15.0f } },
    { "Podcast Voice",    "steady speech, plain top end, headroom for the mix",           { -18.0f, -2.0f,   0.0f } },
    { "Rap and Spoken",   "fast, even words that stay on top of a beat",                   { -20.0f, -1.0f,  25.0f } },
    { "Upfront Pop",      "dense and forward, with a bright edge",                          { -24.0f, -1.0f,  60.0f } },
    { "Airy Ballad",      "soft lines lifted into the air, light levelling",                { -14.0f,  0.0f, 100.0f } },
    { "Heavy",            "flattened and loud, for a vocal that must cut through anything", { -32.0f, -3.0f,  40.0f } },
} };
// clang-format on

// The preset of this name, letter case aside; nullptr when there is none.
inline const Preset* find (std::string_view name) noexcept
{
    for (const auto& preset : table)
    {
        if (preset.name.size() != name.size())
            continue;

        auto same = true;

        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower ((unsigned char) name[i]) == std::tolower ((unsigned char) preset.name[i]);

        if (same)
            return &preset;
    }

    return nullptr;
}
} // namespace tessel::presets
