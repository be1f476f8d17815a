#pragma once

#include "helpers/Signals.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace tessel::test
{
// A deliberately plain, per-sample rendering of the chain as designed, written apart from the
// processor: JUCE's allocating filter designs, one filter object per stage, formulas spelt out.
// Parameters are held constant for the whole run.
struct ReferenceSettings
{
    double sampleRate = 48000.0;
    float threshold = 0.0f;
    float gain = 0.0f;
    float air = 0.0f;
};

inline Channels renderReference (const Channels& input, const ReferenceSettings& s)
{
    using Coeffs = juce::dsp::IIR::Coefficients<float>;
    juce::ScopedNoDenormals noDenormals;

    const auto fs = static_cast<float> (s.sampleRate);
    const auto lookahead = juce::roundToInt (s.sampleRate * 0.0005);
    const auto dB = [] (float gain) { return juce::Decibels::decibelsToGain (gain); };

    const auto highPass = Coeffs::makeHighPass (fs, 80.0f);
    const auto peak2k = Coeffs::makePeakFilter (fs, 2000.0f, 1.5f, dB (6.0f));
    const auto peak7k = Coeffs::makePeakFilter (fs, 7000.0f, 3.0f, dB (-4.0f));
    const auto shelf = Coeffs::makeHighShelf (fs, 8000.0f, 0.707f, dB ((s.air / 100.0f) * 2.0f));

    const auto compressorRelease = std::exp (-1.0f / (0.33f * fs));
    const auto limiterRelease = std::exp (-1.0f / (0.001f * fs));
    const auto makeUp = dB (-s.threshold);
    const auto outputGain = dB (s.gain);

    Channels output;

    for (const auto& channel : input)
    {
        juce::dsp::IIR::Filter<float> hp (highPass), p2 (peak2k), p7 (peak7k), airFilter (shelf);
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delay (std::max (128, lookahead));
        delay.prepare ({ s.sampleRate, 512, 1 });
        delay.setDelay (static_cast<float> (lookahead));

        float compressorEnvelope = 1.0f, limiterEnvelope = 1.0f;
        std::vector<float> out;

        for (const auto x : channel)
        {
            const auto d = p7.processSample (p2.processSample (hp.processSample (x)));
            const auto level = juce::Decibels::gainToDecibels (std::abs (d) + 1.0e-10f);

            auto g = 1.0f;
            if (level > s.threshold)
            {
                const auto over = level - s.threshold;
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

            compressorEnvelope = g < compressorEnvelope ? g : g + (compressorEnvelope - g) * compressorRelease;

            const auto a = airFilter.processSample (x * compressorEnvelope * makeUp);
            delay.pushSample (0, a);
            const auto delayed = delay.popSample (0);

            const auto limiterLevel = juce::Decibels::gainToDecibels (std::abs (a) + 1.0e-10f);
            const auto gl = limiterLevel > -0.1f ? dB (-(limiterLevel + 0.1f)) : 1.0f;
            limiterEnvelope = gl < limiterEnvelope ? gl : gl + (limiterEnvelope - gl) * limiterRelease;

            out.push_back (delayed * limiterEnvelope * outputGain);
        }

        output.push_back (std::move (out));
    }

    return output;
}
} // namespace tessel::test
