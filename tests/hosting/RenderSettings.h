#pragma once

#include "helpers/Signals.h"

#include <array>
#include <cstdint>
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

// The automated render: every parameter moves to a new value every automationStep samples.
constexpr int automationStep = 32;
constexpr int automatedSamples = 48000;

// Plain values on each parameter's 0.01 grid, from a fixed sequence.
inline std::array<float, 3> automatedValues (int step)
{
    uint32_t state = static_cast<uint32_t> (step) * 2654435761u + 12345u;
    const auto next = [&state] (uint32_t count)
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> ((state >> 8) % count);
    };
    return { -36.0f + 0.01f * next (3601), -36.0f + 0.01f * next (3601), 0.01f * next (10001) };
}

inline std::vector<std::vector<float>> input()
{
    return { vocalLike (sampleRate, numSamples, 1.0f, 1), vocalLike (sampleRate, numSamples, 0.8f, 2) };
}
} // namespace tessel::test::hosting
