#pragma once

#include "Engine.h"

namespace tessel::dsp::engine
{
// One chunk of a pair between the detector and the output work, interleaved frame by frame.
// The samples are gathered into frames before the chunk's work and spread back after it, four
// frames at a time, so the loops with the recursions only touch this stage.
struct Stage
{
    alignas (16) float input[Engine::chunkFrames + 1][2];
    alignas (16) float finite[Engine::chunkFrames + 1][2];
    alignas (16) float magnitude[Engine::chunkFrames + 1][2];
    alignas (16) float target[Engine::chunkFrames + 1][2];
    alignas (16) float output[Engine::chunkFrames + 1][2];
    // No sample of the chunk was NaN or infinite: the look-ahead need not mask anything.
    bool allFinite = true;
};

// Input to frames: a non-finite sample enters as silence, and its lane is marked in `finite`.
inline void gather (Stage& stage, const float* l, const float* r, int length) noexcept
{
    const auto zero = Float4::zero();
    auto allFinite = zero == zero;
    auto i = 0;

    for (; i + 4 <= length; i += 4)
    {
        const auto a = Float4::load (l + i), b = Float4::load (r + i);
        const auto finiteA = (a - a) == zero, finiteB = (b - b) == zero;
        const auto x = finiteA & a, y = finiteB & b;
        interleaveLow (x, y).store (stage.input[i]);
        interleaveHigh (x, y).store (stage.input[i + 2]);
        interleaveLow (finiteA, finiteB).store (stage.finite[i]);
        interleaveHigh (finiteA, finiteB).store (stage.finite[i + 2]);
        allFinite = allFinite & finiteA & finiteB;
    }

    for (; i < length; ++i)
    {
        const auto raw = Float4::lanes (l[i], r[i]);
        const auto finite = (raw - raw) == zero;
        (finite & raw).storePair (stage.input[i]);
        finite.storePair (stage.finite[i]);
        allFinite = allFinite & finite;
    }

    stage.allFinite = bitsOf (allFinite) == 0xf;
}

// Frames back to the two channels.
inline void spread (const Stage& stage, float* l, float* r, int length) noexcept
{
    auto i = 0;

    for (; i + 4 <= length; i += 4)
    {
        const auto a = Float4::load (stage.output[i]), b = Float4::load (stage.output[i + 2]);
        evenLanes (a, b).store (l + i);
        oddLanes (a, b).store (r + i);
    }

    for (; i < length; ++i)
    {
        l[i] = stage.output[i][0];
        r[i] = stage.output[i][1];
    }
}
} // namespace tessel::dsp::engine
