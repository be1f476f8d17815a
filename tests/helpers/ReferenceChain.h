#pragma once

#include "helpers/Signals.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace tessel::test
{
struct ReferenceSettings
{
    double sampleRate = 48000.0;
    float threshold = 0.0f;
    float gain = 0.0f;
    float air = 0.0f;
};

// The chain exactly as designed, written apart from the processor and as plainly as possible: one
// JUCE filter object per stage, JUCE's delay line, the formulas spelt out sample by sample. It is
// the yardstick for the processor's exactness (tests) and speed (benchmarks). Parameters are held
// constant; the only departures from the letter of the design are the two the processor makes for
// non-finite input (it enters the chain as silence and leaves the delay as silence).
class ReferenceChain
{
public:
    ReferenceChain (const ReferenceSettings& s, int numChannels)
        : settings (s),
          fs (static_cast<float> (s.sampleRate)),
          lookahead (juce::roundToInt (s.sampleRate * 0.0005)),
          compressorRelease (std::exp (-1.0f / (0.33f * fs))),
          limiterRelease (std::exp (-1.0f / (0.001f * fs))),
          makeUp (juce::Decibels::decibelsToGain (-s.threshold)),
          outputGain (juce::Decibels::decibelsToGain (s.gain))
    {
        using Coeffs = juce::dsp::IIR::Coefficients<float>;
        const auto dB = [] (float gain) { return juce::Decibels::decibelsToGain (gain); };

        for (int c = 0; c < numChannels; ++c)
        {
            auto& ch = channels.emplace_back();
            ch.hp.coefficients = Coeffs::makeHighPass (fs, 80.0f);
            ch.p2.coefficients = Coeffs::makePeakFilter (fs, 2000.0f, 1.5f, dB (6.0f));
            ch.p7.coefficients = Coeffs::makePeakFilter (fs, 7000.0f, 3.0f, dB (-4.0f));
            ch.air.coefficients = Coeffs::makeHighShelf (fs, 8000.0f, 0.707f, dB ((s.air / 100.0f) * 2.0f));
            ch.delay.setMaximumDelayInSamples (std::max (128, lookahead));
            ch.delay.prepare ({ s.sampleRate, 512, 1 });
            ch.delay.setDelay (static_cast<float> (lookahead));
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
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delay;
        float compressorEnvelope = 1.0f, limiterEnvelope = 1.0f;
    };

    float processSample (Channel& ch, float input)
    {
        const auto dB = [] (float gain) { return juce::Decibels::decibelsToGain (gain); };
        const auto finite = std::isfinite (input);
        const auto x = finite ? input : 0.0f;

        const auto d = ch.p7.processSample (ch.p2.processSample (ch.hp.processSample (x)));
        const auto level = juce::Decibels::gainToDecibels (std::abs (d) + 1.0e-10f);

        auto g = 1.0f;
        if (level > settings.threshold)
        {
            const auto over = level - settings.threshold;
            if (over > 3.0f)
            {
                g = dB (-over);
            }
            else
            {
                const auto r = 1.0f + 19.0f * ((over / 3.0f) * (over / 3.0f));
                g = dB (-(over * (1.0f - 1.0f / r)));
            }
        }

        ch.compressorEnvelope = g < ch.compressorEnvelope ? g : g + (ch.compressorEnvelope - g) * compressorRelease;

        const auto aired = ch.air.processSample (x * ch.compressorEnvelope * makeUp);
        const auto a = finite ? aired : 0.0f;
        ch.delay.pushSample (0, a);
        const auto delayed = ch.delay.popSample (0);

        const auto limiterLevel = juce::Decibels::gainToDecibels (std::abs (a) + 1.0e-10f);
        const auto gl = limiterLevel > -0.1f ? dB (-(limiterLevel + 0.1f)) : 1.0f;
        ch.limiterEnvelope = gl < ch.limiterEnvelope ? gl : gl + (ch.limiterEnvelope - gl) * limiterRelease;

        return delayed * ch.limiterEnvelope * outputGain;
    }

    ReferenceSettings settings;
    float fs;
    int lookahead;
    float compressorRelease, limiterRelease, makeUp, outputGain;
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
