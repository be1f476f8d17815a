#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Deterministic test signals. Plain C++ so that every test program (including the one that only
// hosts the built binaries) makes exactly the same samples.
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
} // namespace tessel::test
