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

#if TESSEL_DSP_WASM_SIMD
// chain::compressorTargetInKnee on the bare operations, step for step, with the level difference
// `over` shown to `seen`. Where every `over` is zero or at least 2^-24 in magnitude, no step is
// tiny, so the flushes would change nothing. Every value below is zero or at least the bound
// shown: a sum of multiples of 2^-k is one too, and a float of at least 2^-e is a multiple of
// 2^-(e+23). The magnitude is a positive normal float, so in gainToDecibels m - 1 >= 2^-24,
// t >= 2^-26, t^2 >= 2^-52, the series' products >= 2^-56 (each sum is a constant above 1/11
// with a term below 1/80), scaled * t^2 series >= 2^-80, mantissaDb >= 2^-27, and the level, a
// sum of multiples of 2^-50, >= 2^-50 (over's own step is covered by its check). Then, over being
// below 4 (the knee's top): over / 3 >= 2^-26, its square >= 2^-52, the ratio in [1, 20],
// 1 - 1 / ratio >= 2^-28, the reduction >= 2^-52. In decibelsToGain: c, c - d, high and low are
// multiples of 2^-75, high * oH >= 2^-78, exactPart - whole >= 2^-101, the low products >= 2^-89
// and their sums >= 2^-112, so fraction >= 2^-112, x >= 2^-113, x / 5040 >= 2^-125.3; the other
// Horner steps add a constant at least 3 times the product; the gain is within 3 dB of 1.
namespace kneeBare
{
inline Float4 k (float x) noexcept { return { wasm_f32x4_splat (x) }; }

inline Float4 gainToDecibels (Float4 magnitude) noexcept
{
    using namespace dsp::levels::detail;
    using namespace bare;
    const auto bits = asInt (magnitude);
    auto exponent = toFloat ((shiftRightLogical<23> (bits) & broadcastInt (0xff)) - broadcastInt (127));
    auto m = Float4 { ((bits & broadcastInt (0x007fffff)) | broadcastInt (0x3f800000)).v };
    const auto fold = m > k (sqrtTwo);
    m = select (fold, multiply (m, k (0.5f)), m);
    exponent = add (exponent, fold & k (1.0f));

    const auto one = k (1.0f);
    const auto t = divide (subtract (m, one), add (m, one));
    const auto t2 = multiply (t, t);
    auto series = k (1.0f / 11.0f);
    series = add (k (1.0f / 9.0f), multiply (t2, series));
    series = add (k (1.0f / 7.0f), multiply (t2, series));
    series = add (k (1.0f / 5.0f), multiply (t2, series));
    series = add (k (1.0f / 3.0f), multiply (t2, series));
    const auto scaled = multiply (t, k (twiceDecibelsPerNeper));
    const auto mantissaDb = add (scaled, multiply (scaled, multiply (t2, series)));

    const auto level = add (multiply (exponent, k (decibelsPerOctaveHigh)),
                            add (multiply (exponent, k (decibelsPerOctaveLow)), mantissaDb));

    const auto floor = k (chain::floorDb);
    const auto measurable = magnitude > Float4::zero();
    return select (measurable, max (level, floor), floor);
}

inline Float4 roundToWhole (Float4 x) noexcept
{
    const auto magic = k (12582912.0f);
    return bare::subtract (bare::add (x, magic), magic);
}

inline Float4 decibelsToGain (Float4 decibels) noexcept
{
    using namespace dsp::levels::detail;
    using namespace bare;
    const auto clamped = min (decibels, k (700.0f));

    const auto c = multiply (k (4097.0f), clamped);
    const auto high = subtract (c, subtract (c, clamped));
    const auto low = subtract (clamped, high);
    const auto exactPart = multiply (high, k (octavesPerDecibelHigh));
    const auto whole = kneeBare::roundToWhole (exactPart);
    const auto fraction = add (subtract (exactPart, whole),
                               add (add (multiply (high, k (octavesPerDecibelLow)), multiply (low, k (octavesPerDecibelHigh))),
                                    multiply (low, k (octavesPerDecibelLow))));

    const auto x = multiply (fraction, k (0.69314718056f));
    auto p = k (1.0f / 5040.0f);
    p = add (k (1.0f / 720.0f), multiply (x, p));
    p = add (k (1.0f / 120.0f), multiply (x, p));
    p = add (k (1.0f / 24.0f), multiply (x, p));
    p = add (k (1.0f / 6.0f), multiply (x, p));
    p = add (k (0.5f), multiply (x, p));
    p = add (k (1.0f), multiply (x, p));
    const auto mantissa = add (k (1.0f), multiply (x, p));

    const auto halfWhole = kneeBare::roundToWhole (multiply (whole, k (0.5f)));
    const auto power = [] (Float4 n) { return Float4 { shiftLeft<23> (wholeToInt (n) + broadcastInt (127)).v }; };
    const auto gain = multiply (multiply (mantissa, power (halfWhole)), power (subtract (whole, halfWhole)));

    return (decibels > k (chain::floorDb)) & gain;
}

inline Float4 targetInKnee (Float4 magnitude, const chain::CompressorCurve& curve, SmallestSeen& seen) noexcept
{
    using namespace bare;
    const auto over = subtract (kneeBare::gainToDecibels (magnitude), curve.threshold);
    seen.see (over);
    const auto kneePosition = divide (over, k (chain::kneeWidthDb));
    const auto ratio = add (k (1.0f), multiply (k (chain::kneeTopRatio - 1.0f), multiply (kneePosition, kneePosition)));
    const auto kneeReduction = multiply (over, subtract (k (1.0f), divide (k (1.0f), ratio)));
    const auto reduction = select (over > k (chain::kneeWidthDb), over, kneeReduction);
    const auto gain = kneeBare::decibelsToGain (subtract (Float4::zero(), reduction));
    return select (over > Float4::zero(), gain, k (1.0f));
}
} // namespace kneeBare
#endif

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

    // The last four are padded with the last value, measured twice: three entries always, with
    // no branch on how many are needed.
    const auto last = inKnee[numInKnee - 1];
    inKnee[numInKnee] = inKnee[numInKnee + 1] = inKnee[numInKnee + 2] = last;

    for (int k = 0; k < numInKnee; k += 4)
    {
        const auto* index = inKnee + k;
        alignas (16) float t[4];
#if TESSEL_DSP_WASM_SIMD
        // The magnitudes were stored by a Float4: none is subnormal.
        const Float4 m { wasm_f32x4_make (magnitudes[index[0]], magnitudes[index[1]], magnitudes[index[2]], magnitudes[index[3]]) };
        SmallestSeen seen;
        const auto bareTarget = kneeBare::targetInKnee (m, curve, seen);
        (seen.noneBelow (-24) ? bareTarget : chain::compressorTargetInKnee (m, curve)).store (t);
#else
        const auto m = Float4::lanes (magnitudes[index[0]], magnitudes[index[1]], magnitudes[index[2]], magnitudes[index[3]]);
        chain::compressorTargetInKnee (m, curve).store (t);
#endif

        for (int lane = 0; lane < 4; ++lane)
            targets[index[lane]] = t[lane];
    }

    return lowest();
}
} // namespace tessel::dsp::engine
