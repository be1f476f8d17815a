#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The level decisions of the chain, kept free of any processor state so they can be checked
// against their closed forms.
namespace tessel::chain
{
constexpr float kneeWidthDb = 3.0f;
constexpr float kneeTopRatio = 20.0f;
constexpr float limiterCeilingDb = -0.1f;
// Keeps the detectors' log away from zero.
constexpr float levelOffset = 1.0e-10f;

// The magnitude the detectors measure: never zero, so its level is finite.
inline float detectorMagnitude (float sample) noexcept
{
    return std::abs (sample) + levelOffset;
}

// Level in dB of a detector magnitude, floored at -100 dB (a NaN also reads -100).
inline float levelOfMagnitude (float magnitude) noexcept
{
    return juce::Decibels::gainToDecibels (magnitude);
}

inline float detectorLevel (float sample) noexcept
{
    return levelOfMagnitude (detectorMagnitude (sample));
}

// The largest magnitude that is certain to measure at or below levelDb. Comparing magnitudes
// against it decides "at or below the level" without a logarithm; the margin of 0.001 dB is
// thousands of times the error of log10f, so the decision is always the one the logarithm
// would make, and magnitudes in the margin are simply measured.
inline float magnitudeSurelyAtOrBelow (float levelDb) noexcept
{
    constexpr double marginDb = 0.001;
    return static_cast<float> (std::pow (10.0, (static_cast<double> (levelDb) - marginDb) / 20.0));
}

// Soft knee 3 dB wide whose ratio rises from 1 to 20; beyond it the whole overshoot is removed.
// Both reductions are worked out and one is chosen, which gives the same bits as branching on the
// knee but spares the processor a branch it cannot predict.
inline float compressorTargetGain (float level, float threshold) noexcept
{
    if (level <= threshold)
        return 1.0f;

    const auto over = level - threshold;
    const auto kneePosition = over / kneeWidthDb;
    const auto ratio = 1.0f + (kneeTopRatio - 1.0f) * (kneePosition * kneePosition);
    const auto kneeReduction = over * (1.0f - 1.0f / ratio);
    const auto reduction = over > kneeWidthDb ? over : kneeReduction;
    return juce::Decibels::decibelsToGain (-reduction);
}

// Gain that brings a sample of this level down to the ceiling.
inline float limiterTargetGain (float level) noexcept
{
    if (level > limiterCeilingDb)
        return juce::Decibels::decibelsToGain (-(level - limiterCeilingDb));

    return 1.0f;
}

// Instant attack, one-pole release towards the target.
inline float followEnvelope (float envelope, float target, float releaseCoefficient) noexcept
{
    if (target < envelope)
        return target;

    return target + (envelope - target) * releaseCoefficient;
}

inline float releaseCoefficient (float seconds, float sampleRate) noexcept
{
    return std::exp (-1.0f / (seconds * sampleRate));
}
} // namespace tessel::chain
