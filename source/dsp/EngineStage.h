#pragma once

#include "Engine.h"

namespace tessel::dsp::engine
{
#if TESSEL_DSP_WASM_SIMD
// The smallest nonzero magnitude a value may have in a chunk run on the bare operations.
constexpr int bareSmallestExponent = -56;
#endif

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
#if TESSEL_DSP_WASM_SIMD
    // Every input sample is zero or at least 2^bareSmallestExponent in magnitude, as the bare
    // steps need (EngineKernels.cpp).
    bool noSmallInput = true;
#endif
};

// Input to frames: a non-finite sample enters as silence, and its lane is marked in `finite`.
inline void gather (Stage& stage, const float* l, const float* r, int length) noexcept
{
    const auto zero = Float4::zero();
    auto allFinite = zero == zero;
    auto i = 0;
#if TESSEL_DSP_WASM_SIMD
    // Samples are kept as they come, subnormal ones too, with no flush: such a sample is nonzero
    // and below the bare steps' bound, so `seen` sends its chunk to the flushed steps, whose loads
    // flush it. A sample less itself is zero or NaN, never tiny.
    SmallestSeen seen;
    const auto load = [] (const float* p) noexcept { return bare::load (p); };
    const auto lanes = [] (float a, float b) noexcept { return bare::lanes (a, b); };
    const auto less = [] (Float4 a, Float4 b) noexcept { return bare::subtract (a, b); };
#else
    const auto load = [] (const float* p) noexcept { return Float4::load (p); };
    const auto lanes = [] (float a, float b) noexcept { return Float4::lanes (a, b); };
    const auto less = [] (Float4 a, Float4 b) noexcept { return a - b; };
#endif

    for (; i + 4 <= length; i += 4)
    {
        const auto a = load (l + i), b = load (r + i);
        const auto finiteA = less (a, a) == zero, finiteB = less (b, b) == zero;
        const auto x = finiteA & a, y = finiteB & b;
#if TESSEL_DSP_WASM_SIMD
        seen.see (x);
        seen.see (y);
#endif
        interleaveLow (x, y).store (stage.input[i]);
        interleaveHigh (x, y).store (stage.input[i + 2]);
        interleaveLow (finiteA, finiteB).store (stage.finite[i]);
        interleaveHigh (finiteA, finiteB).store (stage.finite[i + 2]);
        allFinite = allFinite & finiteA & finiteB;
    }

    for (; i < length; ++i)
    {
        const auto raw = lanes (l[i], r[i]);
        const auto finite = less (raw, raw) == zero;
#if TESSEL_DSP_WASM_SIMD
        seen.see (finite & raw);
#endif
        (finite & raw).storePair (stage.input[i]);
        finite.storePair (stage.finite[i]);
        allFinite = allFinite & finite;
    }

    stage.allFinite = bitsOf (allFinite) == 0xf;
#if TESSEL_DSP_WASM_SIMD
    stage.noSmallInput = seen.noneBelow (bareSmallestExponent);
#endif
}

// Frames back to the two channels.
inline void spread (const Stage& stage, float* l, float* r, int length) noexcept
{
    auto i = 0;

    for (; i + 4 <= length; i += 4)
    {
        const auto a = loadStored (stage.output[i]), b = loadStored (stage.output[i + 2]);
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
