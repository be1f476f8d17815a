#pragma once

#include "helpers/Signals.h"

#include <cstdint>
#include <string>

// What both side-by-side benchmarks feed every contender: 60 s of stereo at 48 kHz.
//   vocal: the vocal-like signal; hot: the same 12 dB louder; noise: white noise peaking at -6 dBFS.
namespace tessel::benchmark
{
constexpr double sampleRate = 48000.0;
constexpr int numSamples = 60 * 48000;
constexpr int numChannels = 2;
constexpr int maximumBlockSize = 8192;

// Our settings, and the peers' nearest equivalents.
constexpr float threshold = -18.0f, gain = 0.0f, air = 50.0f;

inline bool isSignalKind (const std::string& kind) { return kind == "vocal" || kind == "hot" || kind == "noise"; }

inline test::Channels makeSignal (const std::string& kind)
{
    if (kind == "noise")
    {
        test::Channels noise (numChannels, std::vector<float> ((size_t) numSamples));
        uint32_t state = 1;
        for (auto& channel : noise)
            for (auto& x : channel)
            {
                state = state * 1664525u + 1013904223u;
                x = 0.5f * (float) ((double) (state >> 8) / 8388608.0 - 1.0);
            }
        return noise;
    }

    const auto level = kind == "hot" ? 3.9810717f : 1.0f; // +12 dB
    return { test::vocalLike (sampleRate, numSamples, 1.0f * level, 1), test::vocalLike (sampleRate, numSamples, 0.9f * level, 2) };
}
} // namespace tessel::benchmark
