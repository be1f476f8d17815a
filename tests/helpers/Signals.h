#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

// Deterministic test signals, every generator the tests and benchmarks use. Plain C++ so that every
// test program (including the one that only hosts the built binaries) makes exactly the same
// samples; the web tests call the same code compiled to WebAssembly (tests/web/CaseExports.cpp).
namespace tessel::test
{
using Channels = std::vector<std::vector<float>>;

constexpr double twoPi = 6.283185307179586;

inline std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude)
{
    std::vector<float> out (static_cast<size_t> (numSamples));

    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * static_cast<float> (std::sin (twoPi * frequency * static_cast<double> (i) / sampleRate));

    return out;
}

inline std::vector<float> impulse (int numSamples, int position, float amplitude)
{
    std::vector<float> out (static_cast<size_t> (numSamples), 0.0f);
    out[static_cast<size_t> (position)] = amplitude;
    return out;
}

// Speech-like: a voiced tone with a gliding pitch and a few harmonics, a breath of noise, and
// syllables of different loudness separated by short pauses. Peaks reach about peakLevel.
inline std::vector<float> vocalLike (double sampleRate, int numSamples, float peakLevel = 0.9f, uint32_t seed = 1)
{
    std::vector<float> out (static_cast<size_t> (numSamples));
    uint32_t noiseState = seed * 747796405u + 2891336453u;
    double phase = 0.0;

    const double syllableSeconds = 0.23;
    const float syllableLevels[] = { 1.0f, 0.35f, 0.7f, 0.12f, 0.9f, 0.5f, 0.05f, 0.8f };

    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto t = static_cast<double> (i) / sampleRate;
        const auto syllable = static_cast<size_t> (t / syllableSeconds);
        const auto within = std::fmod (t, syllableSeconds) / syllableSeconds;
        // Rises fast, decays, with a short gap at the end of each syllable.
        const auto shape = within < 0.85 ? std::sin (3.14159265 * std::min (1.0, within / 0.85)) : 0.0;
        const auto level = syllableLevels[(syllable + seed) % 8] * shape;

        const auto pitch = 180.0 + 60.0 * std::sin (twoPi * 0.7 * t) + 15.0 * std::sin (twoPi * 5.5 * t);
        phase += twoPi * pitch / sampleRate;

        double voiced = 0.0;
        for (int harmonic = 1; harmonic <= 8; ++harmonic)
            voiced += std::sin (phase * harmonic) / (harmonic * 1.3);

        noiseState = noiseState * 1664525u + 1013904223u;
        const auto noise = (static_cast<double> (noiseState >> 8) / 8388608.0) - 1.0;

        out[i] = peakLevel * static_cast<float> (level * (0.55 * voiced + 0.08 * noise));
    }

    return out;
}
// White noise at half scale, one generator running through the channels in turn.
inline Channels whiteNoise (int numChannels, int numSamples)
{
    Channels noise ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
    uint32_t state = 1;

    for (auto& channel : noise)
        for (auto& x : channel)
        {
            state = state * 1664525u + 1013904223u;
            x = 0.5f * (float) ((double) (state >> 8) / 8388608.0 - 1.0);
        }

    return noise;
}

//==============================================================================
// The signals of the engine's case table (tests/fixtures/engine-cases.txt), by name. Made with +, *
// and conversions alone (no sine or other library call, nothing a compiler may fuse), so every
// machine, and WebAssembly, makes the same bits.
enum class CaseSignal
{
    // Low-passed noise in stretches of 4800 samples at eight levels, from 1.5 down to 0.002.
    voice,
    hot,       // the noise, 12 dB over full scale
    burst,     // 4800 samples of noise, then digital silence
    subnormal, // 24000 samples of subnormal noise, then voice
    extremes,  // 4800 samples each: voice, 120 dB hotter, around the smallest normal float, cut dead, near the largest float
    nonfinite, // voice with NaN and infinities
    // A tone times a slow swell, plus noise, at the case's level.
    swell,
    swellBurst,     // a quarter second of swell 12 dB hotter, then digital silence to decay in
    swellNonfinite, // swell with NaN, infinities, an overflowing spike and a whole block of NaN
    swellDenormal   // swell alternating with stretches of denormal samples
};

struct CaseSignalName
{
    std::string_view name;
    CaseSignal kind;
    bool takesLevel;
};

inline constexpr CaseSignalName caseSignalNames[] {
    { "voice", CaseSignal::voice, false },
    { "hot", CaseSignal::hot, false },
    { "burst", CaseSignal::burst, false },
    { "subnormal", CaseSignal::subnormal, false },
    { "extremes", CaseSignal::extremes, false },
    { "nonfinite", CaseSignal::nonfinite, false },
    { "swell", CaseSignal::swell, true },
    { "swell-burst", CaseSignal::swellBurst, true },
    { "swell-nonfinite", CaseSignal::swellNonfinite, true },
    { "swell-denormal", CaseSignal::swellDenormal, true },
};

inline std::optional<CaseSignalName> findCaseSignal (std::string_view name) noexcept
{
    for (const auto& n : caseSignalNames)
        if (n.name == name)
            return n;

    return std::nullopt;
}

namespace detail
{
// xorshift32, as a float in [-1, 1) with 24 bits.
inline float noise24 (uint32_t& s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<float> (static_cast<int32_t> (s) >> 8) * 0x1p-23f;
}

inline std::vector<float> noiseSignal (CaseSignal kind, int channel, long frames)
{
    static const float levels[] = { 1.0f, 0.3f, 0.05f, 0.7f, 0.01f, 1.5f, 0.15f, 0.002f };
    // voice, 120 dB hotter (the compressor's and limiter's targets reach 0), 680 dB quieter,
    // around the smallest normal float; cut dead, so every filter and the envelopes run down to
    // zero; and near the largest float, so the filters overflow.
    static const float extremeScales[] = { 1.0f, 1e6f, 1e-34f, 0.0f, 3e38f };
    std::vector<float> out ((size_t) frames);
    uint32_t s = 0x9e3779b9u ^ (static_cast<uint32_t> (channel + 1) * 0x85ebca6bu);
    auto y = 0.0f;

    for (long i = 0; i < frames; ++i)
    {
        const auto n = noise24 (s);
        y = y + 0.2f * (n - y);
        const auto voice = (y * 3.0f) * levels[((i + 1700 * channel) / 4800) % 8];
        auto x = voice;

        switch (kind)
        {
            case CaseSignal::hot: x = n * 4.0f; break;
            case CaseSignal::burst: x = i < 4800 ? n * 0.9f : 0.0f; break;
            case CaseSignal::subnormal: x = i < 24000 ? n * 1e-39f : voice; break;
            case CaseSignal::extremes: x = voice * extremeScales[(i / 4800) % 5]; break;
            case CaseSignal::nonfinite:
                x = i % 777 == 5 ? std::numeric_limits<float>::quiet_NaN()
                  : i % 1001 == 9 ? (channel != 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity())
                                  : voice;
                break;
            default: break;
        }

        out[(size_t) i] = x;
    }

    return out;
}

// xorshift32, scaled to -1 .. 1.
struct Xorshift
{
    uint32_t state;

    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) (int32_t) state * (1.0f / 2147483648.0f);
    }
};

// A sine by its two-term recursion, y[n] = 2 k y[n-1] - y[n-2]: amplitude about 1 for
// start = sqrt (1 - k^2).
struct Tone
{
    double k, previous = 0.0, current;

    Tone (double cosine, double start) : k (cosine), current (start) {}

    double next() noexcept
    {
        const auto n = 2.0 * k * current - previous;
        previous = current;
        current = n;
        return n;
    }
};

inline std::vector<float> swellSignal (CaseSignal kind, int channel, long frames, double rate, float level)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    std::vector<float> x ((size_t) frames, 0.0f);
    Xorshift noise { 0x9e3779b9u + 7919u * (uint32_t) channel };
    Tone tone (0.9995 - 0.0003 * channel, 0.0316), swell (0.999999, 0.0014);

    for (long i = 0; i < frames; ++i)
    {
        const auto envelope = 0.55 + 0.45 * swell.next();
        x[(size_t) i] = level * (float) (tone.next() * envelope) + 0.05f * level * noise.next();
    }

    switch (kind)
    {
        case CaseSignal::swellBurst:
            for (long i = 0; i < frames; ++i)
                x[(size_t) i] = i < (long) (0.25 * rate) ? 4.0f * x[(size_t) i] : 0.0f;
            break;

        case CaseSignal::swellNonfinite:
        {
            const float bad[] = { nan, inf, -inf, -nan, 3.0e38f, -3.0e38f };
            for (long i = 100 + 37 * channel, n = 0; i < frames; i += 997 + 13 * channel, ++n)
                x[(size_t) i] = bad[(size_t) n % std::size (bad)];
            for (long i = frames / 2; i < std::min (frames, frames / 2 + 300); ++i)
                x[(size_t) i] = nan;
            break;
        }

        case CaseSignal::swellDenormal:
            for (long i = 0; i < frames; ++i)
                if ((i / 4000) % 2 == 1)
                    x[(size_t) i] *= 1.0e-39f;
            break;

        default:
            break;
    }

    return x;
}
} // namespace detail

// One channel of a case's signal. The level scales only the kinds that take one.
inline std::vector<float> caseSignal (CaseSignal kind, int channel, long frames, double rate, float level)
{
    switch (kind)
    {
        case CaseSignal::swell:
        case CaseSignal::swellBurst:
        case CaseSignal::swellNonfinite:
        case CaseSignal::swellDenormal:
            return detail::swellSignal (kind, channel, frames, rate, level);
        default:
            return detail::noiseSignal (kind, channel, frames);
    }
}
} // namespace tessel::test
