#pragma once

#include "ChainMath.h"
#include "EngineStage.h"

#include <cstdint>

namespace tessel::dsp::engine
{
// For each mask of four lanes, the lanes set, in order; and how many there are. A group's values
// in the knee join the list with one store.
constexpr int32_t setLanes[16][4] = { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 }, { 0, 1, 0, 0 },
                                      { 2, 0, 0, 0 }, { 0, 2, 0, 0 }, { 1, 2, 0, 0 }, { 0, 1, 2, 0 },
                                      { 3, 0, 0, 0 }, { 0, 3, 0, 0 }, { 1, 3, 0, 0 }, { 0, 1, 3, 0 },
                                      { 2, 3, 0, 0 }, { 0, 2, 3, 0 }, { 1, 2, 3, 0 }, { 0, 1, 2, 3 } };
constexpr int numSetLanes[16] = { 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4 };

// chain::compressorTargetAboveKnee. On WebAssembly the division may be bare where the silence
// magnitude is at most 2^100 times the threshold's gain (or that gain is 0): a quotient that is
// tiny then has a magnitude past the silence, and is masked to 0 either way.
template <bool bareDivision>
Float4 compressorTargetAboveKnee (Float4 magnitude, const chain::CompressorCurve& curve) noexcept
{
#if TESSEL_DSP_WASM_SIMD
    if constexpr (bareDivision)
        return andNot (curve.silenceMagnitude <= magnitude, bare::divide (curve.thresholdGain, magnitude));
#endif
    return chain::compressorTargetAboveKnee (magnitude, curve);
}

// Compressor targets of a chunk. Most values are placed on the curve by comparisons alone: below
// the threshold (1) or above the knee (a division), four at a time. Values in the knee need the
// level maths: they are listed first and measured four at a time, so neither pass branches.
// Returns the lowest target of each channel (lanes 0 and 1).
template <bool bareDivision = false>
Float4 computeCompressorTargets (Stage& stage, int* inKnee, int length, const chain::CompressorCurve& curve) noexcept
{
    const auto one = Float4::broadcast (1.0f);
    stage.magnitude[length][0] = stage.magnitude[length][1] = 0.0f;
    const auto numGroups = (length + 1) / 2;
    auto numInKnee = 0;

    for (int g = 0; g < numGroups; ++g)
    {
        const auto m = loadStored (stage.magnitude[2 * g]);
        const auto above = m > curve.kneeTopMagnitude;
        select (above, compressorTargetAboveKnee<bareDivision> (m, curve), one).store (stage.target[2 * g]);
        const auto knee = bitsOf (andNot (above, m > curve.quietMagnitude));

        // Four entries are written; the next group's overwrite those of lanes not in the knee.
        (broadcastInt (4 * g) + Int4::load (setLanes[knee])).store (inKnee + numInKnee);
        numInKnee += numSetLanes[knee];
    }

    const auto lowest = [&]
    {
        auto m = one;
        for (int g = 0; g < numGroups; ++g)
            m = min (m, loadStored (stage.target[2 * g]));
        return min (m, m.upperHalf());
    };

    if (numInKnee == 0)
        return lowest();

    const auto* magnitudes = &stage.magnitude[0][0];
    auto* targets = &stage.target[0][0];

    // The last four are padded with the last value, measured twice.
    for (int k = numInKnee; k % 4 != 0; ++k)
        inKnee[k] = inKnee[numInKnee - 1];

    for (int k = 0; k < numInKnee; k += 4)
    {
        const auto* index = inKnee + k;
        const auto m = Float4::lanes (magnitudes[index[0]], magnitudes[index[1]], magnitudes[index[2]], magnitudes[index[3]]);
        alignas (16) float t[4];
        chain::compressorTargetInKnee (m, curve).store (t);

        for (int lane = 0; lane < 4; ++lane)
            targets[index[lane]] = t[lane];
    }

    return lowest();
}
} // namespace tessel::dsp::engine
