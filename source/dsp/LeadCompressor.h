#pragma once

#include "Engine.h"

#include <atomic>
#include <cmath>
#include <vector>

namespace tessel::dsp
{
// The whole plug-in's sound with no format around it: the engine with its filters designed for
// the rate, the parameters applied to it, and a bypass that keeps the latency. Every format (the
// JUCE processor, the LV2 plug-in) and the renderer drive this one class, so they give the same
// bits for the same settings.
//
// prepare() allocates; nothing else does. process() takes no lock and makes no system call.
class LeadCompressor
{
public:
    // Sizes everything for the rate and channel count and clears it; the air shelf is designed
    // for the Air value given.
    void prepare (double sampleRate, int numChannels, float air);
    // Back to the freshly prepared condition, with the bypass settled where it was heading.
    void reset() noexcept;

    // Designs the air shelf for exactly this Air value, as prepare() does.
    void prepareAirShelf (float air) noexcept;

    // Values in their own units, already limited to their ranges. Air redesigns the shelf only
    // when it has moved by more than the chain's redesign tolerance since the last design (a knob
    // moving and coming to rest), or exactly when `exactAir` is set.
    void setParameters (float thresholdDb, float gainDb, float air, bool exactAir = false) noexcept;

    // A restored state must sound the same whatever came before it: the next block's Air is
    // designed exactly, not within the tolerance of the last design. Safe from any thread; the
    // audio thread takes the request before it reads the parameters, so it sees the restored ones.
    void requestExactAir() noexcept { exactAirRequested.store (true, std::memory_order_release); }
    bool takeExactAirRequest() noexcept
    {
        return exactAirRequested.load (std::memory_order_relaxed) && exactAirRequested.exchange (false, std::memory_order_acquire);
    }

    // Bypassed, the output is the input delayed by the latency, so the track does not move in
    // time; switching either way crossfades between the two, both aligned, over bypassFadeSeconds.
    void setBypassed (bool shouldBypass) noexcept
    {
        // The engine's output does not depend on it, but a switch is a change like any setting's.
        if (shouldBypass != bypassed)
            engine.leaveRest();

        bypassed = shouldBypass;
    }
    // True while the output is wholly the delayed input.
    bool isFullyBypassed() const noexcept { return bypassed && fadePosition == fadeLength; }
    // Scales the delayed input wherever the bypass is heard (a listener matching its loudness to
    // the processed sound's); a change ramps over the bypass fade, so it never clicks. At the
    // default of 1 every output bit is as without it.
    void setDryGain (float gain) noexcept
    {
        dryGainTarget = gain;
        dryGainStep = std::abs (gain - dryGain) / (float) fadeLength;
    }

    // In place; as Engine::process.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return engine.getLatencySamples(); }
    int getNumChannels() const noexcept { return engine.getNumChannels(); }
    double getSampleRate() const noexcept { return engine.getSampleRate(); }
    const BiquadCoefficients& getAirFilter() const noexcept { return engine.getAirFilter(); }
    ChannelMeter getMeter (int channel) const noexcept { return engine.getMeter (channel); }
    void getDeepestReductions (float& compressorDb, float& limiterDb) const noexcept { engine.getDeepestReductions (compressorDb, limiterDb); }
    void readDeepestReductions (float& compressorDb, float& limiterDb) noexcept { engine.readDeepestReductions (compressorDb, limiterDb); }
    // As Engine's: silence at a resting point skips the chain, with the same bits.
    void setRestShortcut (bool enabled) noexcept { engine.setRestShortcut (enabled); }
    bool isResting() const noexcept { return engine.isResting(); }
    const Engine& getEngine() const noexcept { return engine; }

private:
    // Blocks are split into slices this long while a bypass is heard, for the dry copies.
    static constexpr int sliceFrames = 256;
    static constexpr int maxSliceChannels = 8;

    void keepDryTail (const float* const* channels, int numChannels, int numSamples) noexcept;
    void processWithDry (float* const* channels, int numChannels, int numSamples) noexcept;

    Engine engine;
    // The air change value ((Air / 100) × the full shelf's gain) of the last shelf design.
    float lastAirGain = 0.0f;
    std::atomic<bool> exactAirRequested { false };

    bool bypassed = false;
    float dryGain = 1.0f, dryGainTarget = 1.0f, dryGainStep = 0.0f;
    // 0: all processed; fadeLength: all dry.
    int fadePosition = 0, fadeLength = 1;
    // Per channel: the last `latency` input samples, then room for a slice of input.
    std::vector<float> dry;
    int dryStride = 0;
};
} // namespace tessel::dsp
