#pragma once

// The test signals of tests/web/signals.mjs, made with the same float operations in the same
// order, so both languages make the same bits: no sine or other library call.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessel::web
{
inline float noise (uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<float> (static_cast<int32_t> (s) >> 8) * 0x1p-23f;
}

inline std::vector<float> makeSignal (const std::string& kind, int channel, long frames)
{
    static const float levels[] = { 1.0f, 0.3f, 0.05f, 0.7f, 0.01f, 1.5f, 0.15f, 0.002f };
    std::vector<float> out ((size_t) frames);
    uint32_t s = 0x9e3779b9u ^ (static_cast<uint32_t> (channel + 1) * 0x85ebca6bu);
    auto y = 0.0f;

    for (long i = 0; i < frames; ++i)
    {
        const auto n = noise (s);
        y = y + 0.2f * (n - y);
        const auto voice = (y * 3.0f) * levels[((i + 1700 * channel) / 4800) % 8];
        float x;

        if (kind == "voice") x = voice;
        else if (kind == "hot") x = n * 4.0f;
        else if (kind == "burst") x = i < 4800 ? n * 0.9f : 0.0f;
        else if (kind == "subnormal") x = i < 24000 ? n * 1e-39f : voice;
        else if (kind == "extremes")
        {
            // 0.1 s each: voice; 120 dB hotter (the compressor's and limiter's targets reach 0);
            // 680 dB quieter, around the smallest normal float; cut dead, so every filter and the
            // envelopes run down to zero; and near the largest float, so the filters overflow.
            static const float scales[] = { 1.0f, 1e6f, 1e-34f, 0.0f, 3e38f };
            x = voice * scales[(i / 4800) % 5];
        }
        else if (kind == "nonfinite")
            x = i % 777 == 5 ? std::numeric_limits<float>::quiet_NaN()
              : i % 1001 == 9 ? (channel != 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity())
                              : voice;
        else
            throw std::runtime_error ("no signal " + kind);

        out[(size_t) i] = x;
    }

    return out;
}
} // namespace tessel::web
