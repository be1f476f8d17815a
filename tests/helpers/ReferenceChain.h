#pragma once

#include "dsp/ChainMath.h"
#include "dsp/FilterDesigns.h"
#include "helpers/Signals.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <deque>

namespace tessel::test
{
// Which level maths the plain chain uses: the product's own conversions (the engine must match
// it bit for bit), or the C library's log10f and powf through juce::Decibels (the engine must stay
// within a hair of it).
enum class LevelMaths
{
    own,
    library
};

struct ReferenceSettings
{
    double sampleRate = 48000.0;
    float threshold = 0.0f;
    float gain = 0.0f;
    float air = 0.0f;
    LevelMaths maths = LevelMaths::own;
};

// The plain per-sample chain, written apart from the engine and as plainly as possible: one JUCE
// filter object per stage, a plain ring for the look-ahead, the lowest limiter target kept over a
// queue of the samples the look-ahead spans, the formulas spelt out sample by sample. It is the
// yardstick for the engine's exactness (tests) and speed (benchmarks). Parameters are held
// constant. Non-finite input enters as silence and what it produces leaves the delay as silence.
class ReferenceChain
{
public:
    ReferenceChain (const ReferenceSettings& s, int numChannels)
        : settings (s),
          fs (static_cast<float> (s.sampleRate)),
          lookahead (chain::lookaheadSamples (s.sampleRate))
    {
        using Coeffs = juce::dsp::IIR::Coefficients<float>;
        const auto dB = [] (float gain) { return juce::Decibels::decibelsToGain (gain); };

        if (s.maths == LevelMaths::own)
        {
            compressorRelease = chain::releaseCoefficient (chain::compressorReleaseSeconds, s.sampleRate);
            limiterRelease = chain::releaseCoefficient (chain::limiterReleaseSeconds, s.sampleRate);
            makeUp = dsp::levels::decibelsToGain (-s.threshold);
            outputGain = dsp::levels::decibelsToGain (s.gain);
        }
        else
        {
            compressorRelease = std::exp (-1.0f / (chain::compressorReleaseSeconds * fs));
            limiterRelease = std::exp (-1.0f / (chain::limiterReleaseSeconds * fs));
            makeUp = dB (-s.threshold);
            outputGain = dB (s.gain);
        }

        for (int c = 0; c < numChannels; ++c)
        {
            auto& ch = channels.emplace_back();

            // The product's designs, run through JUCE's filters (their accuracy has tests of its own).
            const auto coefficients = [] (const dsp::BiquadCoefficients& d) { return new Coeffs (d.b0, d.b1, d.b2, 1.0f, d.a1, d.a2); };
            const auto [highPass, peak2k, peak7k] = dsp::designDetectorFilters (s.sampleRate);
            ch.hp.coefficients = coefficients (highPass);
            ch.p2.coefficients = coefficients (peak2k);
            ch.p7.coefficients = coefficients (peak7k);
            ch.air.coefficients = coefficients (dsp::designAirShelf (s.sampleRate, s.air));
            ch.delay.assign ((size_t) lookahead, 0.0f);
            ch.targets.assign ((size_t) lookahead + 1, 1.0f);
        }
    }

    void process (float* const* data, int numSamples)
    {
        juce::ScopedNoDenormals noDenormals;

        for (size_t c = 0; c < channels.size(); ++c)
            for (int i = 0; i < numSamples; ++i)
                data[c][i] = processSample (channels[c], data[c][i]);
    }

private:
    struct Channel
    {
        juce::dsp::IIR::Filter<float> hp, p2, p7, air;
        std::deque<float> delay, targets;
        float compressorEnvelope = 1.0f, limiterEnvelope = 1.0f;
    };

    float compressorTarget (float magnitude) const
    {
        if (settings.maths == LevelMaths::own)
            return chain::compressorTargetGain (magnitude, settings.threshold);

        const auto level = juce::Decibels::gainToDecibels (magnitude);
        if (level <= settings.threshold)
            return 1.0f;

        const auto over = level - settings.threshold;
        if (over > chain::kneeWidthDb)
            return juce::Decibels::decibelsToGain (-over);

        const auto r = 1.0f + (chain::kneeTopRatio - 1.0f) * ((over / chain::kneeWidthDb) * (over / chain::kneeWidthDb));
        return juce::Decibels::decibelsToGain (-(over * (1.0f - 1.0f / r)));
    }

    float limiterTarget (float magnitude) const
    {
        if (settings.maths == LevelMaths::own)
            return chain::limiterTargetGain (magnitude);

        const auto level = juce::Decibels::gainToDecibels (magnitude);
        return level > chain::limiterCeilingDb ? juce::Decibels::decibelsToGain (-(level - chain::limiterCeilingDb)) : 1.0f;
    }

    static float follow (float envelope, float target, float release)
    {
        return target < envelope ? target : target + (envelope - target) * release;
    }

    float processSample (Channel& ch, float input)
    {
        const auto finite = std::isfinite (input);
        const auto x = finite ? input : 0.0f;

        const auto d = ch.p7.processSample (ch.p2.processSample (ch.hp.processSample (x)));
        ch.compressorEnvelope = follow (ch.compressorEnvelope, compressorTarget (std::abs (d) + chain::levelOffset), compressorRelease);

        const auto aired = ch.air.processSample (x * ch.compressorEnvelope * makeUp);
        const auto a = finite ? aired : 0.0f;
        ch.delay.push_back (a);
        const auto delayed = ch.delay.front();
        ch.delay.pop_front();

        // The gain for the leaving sample is never above the target of any sample the delay spans.
        ch.targets.push_back (limiterTarget (std::abs (a) + chain::levelOffset));
        ch.targets.pop_front();
        const auto held = *std::min_element (ch.targets.begin(), ch.targets.end());
        ch.limiterEnvelope = follow (ch.limiterEnvelope, held, limiterRelease);

        const auto limited = juce::jlimit (-chain::limiterCeilingGain, chain::limiterCeilingGain, delayed * ch.limiterEnvelope);
        return limited * outputGain;
    }

    ReferenceSettings settings;
    float fs;
    int lookahead;
    float compressorRelease = 0.0f, limiterRelease = 0.0f, makeUp = 1.0f, outputGain = 1.0f;
    std::vector<Channel> channels;
};

inline Channels renderReference (const Channels& input, const ReferenceSettings& s)
{
    auto output = input;
    std::vector<float*> pointers;
    for (auto& channel : output)
        pointers.push_back (channel.data());

    ReferenceChain chain (s, static_cast<int> (output.size()));
    chain.process (pointers.data(), static_cast<int> (output.front().size()));
    return output;
}
} // namespace tessel::test
