#pragma once

#include "helpers/Signals.h"

#include <vector>

// What both the in-process reference and the hosted binaries render, so their outputs can be
// compared sample for sample.
namespace tessel::test::hosting
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numSamples = 96000;
constexpr float threshold = -18.0f;
constexpr float gain = -3.0f;
constexpr float air = 50.0f;

inline std::vector<std::vector<float>> input()
{
    return { vocalLike (sampleRate, numSamples, 1.0f, 1), vocalLike (sampleRate, numSamples, 0.8f, 2) };
}
} // namespace tessel::test::hosting
