#pragma once

#include "ChainConstants.h"
#include "LevelMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The chain's level decisions, free of any state, on four lanes or on one float (the same code,
// so the same bits): the engine runs them four at a time, the plain per-sample chain in the tests
// one at a time.
namespace tessel::chain
{
using dsp::Float4;

// Target gain of the compressor for a detector magnitude (|d| + levelOffset): 1 at or below the
// threshold; in the 3 dB knee the ratio rises from 1 to 20; beyond it the whole overshoot goes.
inline Float4 compressorTargetGain (Float4 magnitude, Float4 threshold) noexcept
{
    const auto over = dsp::levels::gainToDecibels (magnitude) - threshold;
    const auto kneePosition = over / Float4::broadcast (kneeWidthDb);
    const auto ratio = Float4::broadcast (1.0f) + Float4::broadcast (kneeTopRatio - 1.0f) * (kneePosition * kneePosition);
    const auto kneeReduction = over * (Float4::broadcast (1.0f) - Float4::broadcast (1.0f) / ratio);
    const auto reduction = select (over > Float4::broadcast (kneeWidthDb), over, kneeReduction);
    const auto gain = dsp::levels::decibelsToGain (Float4::zero() - reduction);
    return select (over > Float4::zero(), gain, Float4::broadcast (1.0f));
}

inline float compressorTargetGain (float magnitude, float threshold) noexcept
{
    return compressorTargetGain (Float4::broadcast (magnitude), Float4::broadcast (threshold)).lane0();
}

// Target gain of the limiter for the magnitude (|a| + levelOffset) of a sample entering the
// look-ahead: what brings it to the ceiling, 1 if it is not above it. 10^(-(level + 0.1) / 20)
// is ceiling / magnitude, so a division gives it to half a unit without any logarithm.
inline Float4 limiterTargetGain (Float4 magnitude) noexcept
{
    const auto ceiling = Float4::broadcast (limiterCeilingGain);
    const auto scaled = andNot (Float4::broadcast (limiterSilenceMagnitude) <= magnitude, ceiling / magnitude);
    return select (magnitude > ceiling, scaled, Float4::broadcast (1.0f));
}

inline float limiterTargetGain (float magnitude) noexcept
{
    return limiterTargetGain (Float4::broadcast (magnitude)).lane0();
}

// Instant attack, one-pole release towards the target.
inline Float4 followEnvelope (Float4 envelope, Float4 target, Float4 release) noexcept
{
    return select (target < envelope, target, target + (envelope - target) * release);
}

// e^x for x <= 0 in double, by our own series rather than the C library's, so a release
// coefficient has the same bits on every machine (its float rounding of a result good to about
// 1e-16 is the only rounding that matters).
inline double exponentialOfNonPositive (double x) noexcept
{
    if (! (x > -700.0))
        return 0.0;

    if (x > 0.0)
        x = 0.0;

    constexpr double ln2High = 6.93147180369123816490e-01;
    constexpr double ln2Low = 1.90821492927058770002e-10;
    const auto whole = std::floor (x / 0.69314718055994530942 + 0.5);
    const auto r = (x - whole * ln2High) - whole * ln2Low;

    auto sum = 1.0, term = 1.0;
    for (int k = 1; k <= 20; ++k)
    {
        term *= r / k;
        sum += term;
    }

    const auto bits = static_cast<uint64_t> (static_cast<int64_t> (whole) + 1023) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return sum * scale;
}

// exp (-1 / (seconds × rate)), the per-sample factor of a one-pole release.
inline float releaseCoefficient (double seconds, double sampleRate) noexcept
{
    const auto samples = seconds * sampleRate;
    return samples > 0.0 ? static_cast<float> (exponentialOfNonPositive (-1.0 / samples)) : 0.0f;
}

// The look-ahead in whole samples for a rate: also the latency the host is told.
inline int lookaheadSamples (double sampleRate) noexcept
{
    const auto samples = sampleRate * lookaheadSeconds;

    if (! (samples > 0.0))
        return 0;

    // Ties to even, as juce::roundToInt rounds.
    return static_cast<int> (std::nearbyint (std::fmin (samples, 1.0e6)));
}
} // namespace tessel::chain
