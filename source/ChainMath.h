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

// Level in dB of a detector sample, floored at -100 dB (a NaN also reads -100).
inline float detectorLevel (float sample) noexcept
{
    return juce::Decibels::gainToDecibels (std::abs (sample) + levelOffset);
}

// Soft knee 3 dB wide whose ratio rises from 1 to 20; beyond it the whole overshoot is removed.
inline float compressorTargetGain (float level, float threshold) noexcept
{
    if (level <= threshold)
        return 1.0f;

    const auto over = level - threshold;

    if (over > kneeWidthDb)
        return juce::Decibels::decibelsToGain (-over);

    const auto kneePosition = over / kneeWidthDb;
    const auto ratio = 1.0f + (kneeTopRatio - 1.0f) * (kneePosition * kneePosition);
    const auto reduction = over * (1.0f - 1.0f / ratio);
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
