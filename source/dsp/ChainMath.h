#pragma once

#include "ChainConstants.h"
#include "DesignMath.h"
#include "LevelMath.h"

#include <cmath>

// The chain's level decisions, free of any state, on four lanes or on one float (the same code,
// so the same bits): the engine runs them four at a time, the plain per-sample chain in the tests
// one at a time.
namespace tessel::chain
{
using dsp::Float4;

// The compressor's curve for one threshold, in magnitudes (|d| + levelOffset) worked out once, so
// that most samples are placed on it by comparisons alone.
struct CompressorCurve
{
    // The same as plain floats, to keep between blocks.
    struct Points
    {
        static Points forThreshold (float thresholdDb) noexcept
        {
            const auto gain = [] (float dB) { return dsp::levels::decibelsToGain (dB); };
            // The margin of 0.001 dB is far beyond the level maths' error: a magnitude up to
            // quietMagnitude certainly measures below the threshold.
            return { thresholdDb, gain (thresholdDb - 0.001f), gain (thresholdDb + kneeWidthDb), gain (thresholdDb), gain (thresholdDb - floorDb) };
        }

        float threshold, quietMagnitude, kneeTopMagnitude, thresholdGain, silenceMagnitude;
    };

    explicit CompressorCurve (const Points& p) noexcept
        : threshold (Float4::broadcast (p.threshold)), quietMagnitude (Float4::broadcast (p.quietMagnitude)),
          kneeTopMagnitude (Float4::broadcast (p.kneeTopMagnitude)), thresholdGain (Float4::broadcast (p.thresholdGain)),
          silenceMagnitude (Float4::broadcast (p.silenceMagnitude))
    {
    }

    explicit CompressorCurve (float thresholdDb) noexcept : CompressorCurve (Points::forThreshold (thresholdDb)) {}

    Float4 threshold, quietMagnitude, kneeTopMagnitude, thresholdGain, silenceMagnitude;
};

// Above the knee the whole overshoot goes: 10^(-(level - threshold) / 20) is the threshold's gain
// over the magnitude, with no logarithm; a reduction of 100 dB or more is silence.
inline Float4 compressorTargetAboveKnee (Float4 magnitude, const CompressorCurve& curve) noexcept
{
    return andNot (curve.silenceMagnitude <= magnitude, curve.thresholdGain / magnitude);
}

// Up to the knee's top: 1 at or below the threshold; in the 3 dB knee the ratio rises from 1 to 20.
inline Float4 compressorTargetInKnee (Float4 magnitude, const CompressorCurve& curve) noexcept
{
    const auto over = dsp::levels::gainToDecibels (magnitude) - curve.threshold;
    const auto kneePosition = over / Float4::broadcast (kneeWidthDb);
    const auto ratio = Float4::broadcast (1.0f) + Float4::broadcast (kneeTopRatio - 1.0f) * (kneePosition * kneePosition);
    const auto kneeReduction = over * (Float4::broadcast (1.0f) - Float4::broadcast (1.0f) / ratio);
    const auto reduction = select (over > Float4::broadcast (kneeWidthDb), over, kneeReduction);
    const auto gain = dsp::levels::decibelsToGain (Float4::zero() - reduction);
    return select (over > Float4::zero(), gain, Float4::broadcast (1.0f));
}

// Target gain of the compressor for a detector magnitude. Which side of the knee's top a sample
// falls is decided on its magnitude, not on its level in dB.
inline Float4 compressorTargetGain (Float4 magnitude, const CompressorCurve& curve) noexcept
{
    return select (magnitude > curve.kneeTopMagnitude, compressorTargetAboveKnee (magnitude, curve),
                   compressorTargetInKnee (magnitude, curve));
}

inline float compressorTargetGain (float magnitude, float threshold) noexcept
{
    return compressorTargetGain (Float4::broadcast (magnitude), CompressorCurve (threshold)).lane0();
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

// exp (-1 / (seconds × rate)), the per-sample factor of a one-pole release: our own e^x, so it has
// the same bits on every machine (its float rounding of a result good to about 1e-16 is the only
// rounding that matters).
inline float releaseCoefficient (double seconds, double sampleRate) noexcept
{
    const auto samples = seconds * sampleRate;
    return samples > 0.0 ? static_cast<float> (dsp::designmath::exponential (-1.0 / samples)) : 0.0f;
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
