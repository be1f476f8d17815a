#include "LeadCompressor.h"

#include "ChainConstants.h"
#include "FilterDesigns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessel::dsp
{
namespace
{
// The dry path never carries what the chain would not: NaN and infinite samples are silence.
float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// As they are (no load that could flush a subnormal), four floats at a time and the last four
// overlapping: for the few samples of a dry tail, a library call costs more than the copy.
void copyForwards (float* to, const float* from, int n) noexcept
{
    const auto copyFour = [&] (int i) noexcept { std::memcpy (to + i, from + i, 4 * sizeof (float)); };

    if (n < 4)
    {
        for (int i = 0; i < n; ++i)
            to[i] = from[i];
        return;
    }

    for (int i = 0; i < n - 4; i += 4)
        copyFour (i);

    copyFour (n - 4);
}
} // namespace

void LeadCompressor::prepare (double sampleRate, int numChannels, float air)
{
    // Comes first: the shelf design reads the engine's sample rate, and the dry lines are sized
    // from its latency and channel count.
    engine.prepare (sampleRate, numChannels);
    const auto [highPass, peak2k, peak7k] = designDetectorFilters (sampleRate);
    engine.setDetectorFilters (highPass, peak2k, peak7k);
    prepareAirShelf (air);

    fadeLength = std::max (1, (int) std::lround (chain::bypassFadeSeconds * sampleRate));
    dryStride = engine.getLatencySamples() + sliceFrames;
    dry.assign ((size_t) dryStride * (size_t) engine.getNumChannels(), 0.0f);
    reset();
}

void LeadCompressor::reset() noexcept
{
    engine.reset();
    std::fill (dry.begin(), dry.end(), 0.0f);
    // No fade or gain ramp survives a reset; both jump to their end values.
    fadePosition = bypassed ? fadeLength : 0;
    dryGain = dryGainTarget;
}

void LeadCompressor::prepareAirShelf (float air) noexcept
{
    engine.setAirFilter (designAirShelf (engine.getSampleRate(), air));
    // Later moves are judged from the design in force.
    lastAirGain = (air / 100.0f) * chain::airFullScaleGain;
}

void LeadCompressor::setParameters (float thresholdDb, float gainDb, float air, bool exactAir) noexcept
{
    const auto airChange = (air / 100.0f) * chain::airFullScaleGain;

    // The move is measured from the last design, not the last call, so slow drift adds up: with a
    // tolerance of 1, two moves of 0.6 redesign on the second.
    if (exactAir ? airChange != lastAirGain : std::abs (airChange - lastAirGain) > chain::airRedesignTolerance)
        prepareAirShelf (air);

    // A restore leaves silence's resting point even where it changes nothing.
    if (exactAir)
        engine.leaveRest();

    engine.setThreshold (thresholdDb);
    engine.setOutputGain (gainDb);
}

void LeadCompressor::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    if (! bypassed && fadePosition == 0)
    {
        // Nothing dry is heard: a new dry gain needs no ramp.
        dryGain = dryGainTarget;
        // Must precede the engine, which overwrites the input in place.
        keepDryTail (channels, numChannels, numSamples);
        engine.process (channels, numChannels, numSamples);
        return;
    }

    // A block of 600 samples runs as 256, 256 and 88, so the dry line's room after the history is
    // never exceeded.
    for (int start = 0; start < numSamples; start += sliceFrames)
    {
        float* slice[maxSliceChannels] = {};
        const auto n = std::min (sliceFrames, numSamples - start);
        const auto sliceChannels = std::min (numChannels, maxSliceChannels);

        for (int c = 0; c < sliceChannels; ++c)
            slice[c] = channels[c] + start;

        // No format prepares this many; the engine would silence them anyway.
        for (int c = sliceChannels; c < numChannels; ++c)
            std::fill (channels[c] + start, channels[c] + start + n, 0.0f);

        processWithDry (slice, sliceChannels, n);
    }
}

// Only the input's last `latency` samples are needed to switch to bypass at any moment.
void LeadCompressor::keepDryTail (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto latency = engine.getLatencySamples();
    const auto count = std::min (numChannels, engine.getNumChannels());

    for (int c = 0; c < count; ++c)
    {
        auto* history = dry.data() + (size_t) c * (size_t) dryStride;
        const auto* in = channels[c];

        // Copied as they are, every block, so the copy costs next to nothing; they are made
        // finite only when a bypass reads them.
        if (numSamples >= latency)
        {
            copyForwards (history, in + numSamples - latency, latency);
        }
        else
        {
            std::memmove (history, history + numSamples, (size_t) (latency - numSamples) * sizeof (float));
            std::memcpy (history + latency - numSamples, in, (size_t) numSamples * sizeof (float));
        }
    }
}

void LeadCompressor::processWithDry (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto latency = engine.getLatencySamples();
    const auto count = std::min (numChannels, engine.getNumChannels());

    for (int c = 0; c < count; ++c)
    {
        auto* line = dry.data() + (size_t) c * (size_t) dryStride;

        std::memcpy (line + latency, channels[c], (size_t) numSamples * sizeof (float));
    }

    // Runs even when fully bypassed, so its state follows the input and a switch back fades into
    // current output.
    engine.process (channels, numChannels, numSamples);

    const auto step = bypassed ? 1 : -1;
    // Each channel starts from the same position and gain, so all fade alike; the members are
    // updated after the loop.
    const auto startPosition = fadePosition;
    const auto scale = 1.0f / (float) fadeLength;
    const auto startGain = dryGain, gainStep = dryGainStep;
    auto endGain = dryGainTarget;

    for (int c = 0; c < count; ++c)
    {
        auto* line = dry.data() + (size_t) c * (size_t) dryStride;
        auto* out = channels[c];
        auto position = startPosition;
        auto gain = startGain;

        for (int i = 0; i < numSamples; ++i)
        {
            // Stepped before use: with a fadeLength of 4, a fade in mixes at 0.25, 0.5 and 0.75,
            // then is wholly dry.
            position = std::clamp (position + step, 0, fadeLength);
            // The min and max land exactly on the target, which ends the ramp.
            if (gain != dryGainTarget)
                gain = gain < dryGainTarget ? std::min (gain + gainStep, dryGainTarget) : std::max (gain - gainStep, dryGainTarget);
            // Index i reads the input from `latency` samples earlier, in line with the engine's
            // output.
            const auto delayed = finiteOrZero (line[i]) * gain;

            if (position == fadeLength)
                out[i] = delayed;
            else if (position != 0)
            {
                const auto g = (float) position * scale;
                out[i] = out[i] * (1.0f - g) + delayed * g;
            }
        }

        std::memmove (line, line + numSamples, (size_t) latency * sizeof (float));
        endGain = gain;
    }

    dryGain = endGain;
    fadePosition = std::clamp (startPosition + step * numSamples, 0, fadeLength);
}
} // namespace tessel::dsp
