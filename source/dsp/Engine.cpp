#include "Engine.h"

#include "ChainMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessel::dsp
{
namespace
{
// A biquad per lane in transposed direct form II: out = b0 x + s0; s0 = b1 x - a1 out + s1;
// s1 = b2 x - a2 out.
struct BiquadLanes
{
    BiquadLanes (const BiquadCoefficients& c, Float4 state0, Float4 state1) noexcept
        : b0 (Float4::broadcast (c.b0)), b1 (Float4::broadcast (c.b1)), b2 (Float4::broadcast (c.b2)),
          a1 (Float4::broadcast (c.a1)), a2 (Float4::broadcast (c.a2)), s0 (state0), s1 (state1)
    {
    }

    Float4 process (Float4 x) noexcept
    {
        const auto out = b0 * x + s0;
        s0 = (b1 * x - a1 * out) + s1;
        s1 = b2 * x - a2 * out;
        return out;
    }

    Float4 b0, b1, b2, a1, a2, s0, s1;
};

bool isFinite (float x) noexcept { return x - x == 0.0f; }

float laneOf (Float4 v, int lane) noexcept { return lane == 0 ? v.lane0() : v.lane1(); }

Float4 withLane (Float4 v, int lane, float value) noexcept
{
    return lane == 0 ? Float4::lanes (value, v.lane1()) : Float4::lanes (v.lane0(), value);
}
} // namespace

// Two channels' state, one per lane (lanes 0 and 1; 2 and 3 stay zero). The look-ahead history
// and the limiter targets are kept as interleaved frames: `lookahead` frames of history followed
// by room for one chunk, so a sample is written at [lookahead + i] and read back at [i].
struct Engine::Pair
{
    void clear() noexcept
    {
        clearLane (0);
        clearLane (1);
    }

    void clearLane (int lane) noexcept
    {
        for (auto* state : { &highPass0, &highPass1, &peak2k0, &peak2k1, &peak7k0, &peak7k1, &air0, &air1 })
            *state = withLane (*state, lane, 0.0f);

        compressorEnvelope = withLane (compressorEnvelope, lane, 1.0f);
        limiterEnvelope = withLane (limiterEnvelope, lane, 1.0f);

        for (size_t i = (size_t) lane; i < delayed.size(); i += 2)
        {
            delayed[i] = 0.0f;
            targets[i] = 1.0f;
        }

        held[lane] = 1.0f;
        heldAge[lane] = 0;
    }

    Float4 highPass0 = Float4::zero(), highPass1 = Float4::zero();
    Float4 peak2k0 = Float4::zero(), peak2k1 = Float4::zero();
    Float4 peak7k0 = Float4::zero(), peak7k1 = Float4::zero();
    Float4 air0 = Float4::zero(), air1 = Float4::zero();
    Float4 compressorEnvelope = Float4::lanes (1.0f, 1.0f);
    Float4 limiterEnvelope = Float4::lanes (1.0f, 1.0f);

    std::vector<float> delayed, targets;

    // The lowest limiter target still inside the look-ahead, and how many frames ago it entered.
    float held[2] = { 1.0f, 1.0f };
    int heldAge[2] = { 0, 0 };
};

// One chunk of a pair between the stages, interleaved frame by frame.
struct Engine::Chunk
{
    alignas (16) float input[chunkFrames + 1][2];
    alignas (16) float finite[chunkFrames + 1][2];
    alignas (16) float magnitude[chunkFrames + 1][2];
    alignas (16) float target[chunkFrames + 1][2];
    int loudGroups[chunkFrames / 2 + 1];
};

Engine::Engine() : chunk (std::make_unique<Chunk>()) {}
Engine::~Engine() = default;

void Engine::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    numPreparedChannels = std::max (0, numChannels);
    lookahead = chain::lookaheadSamples (sampleRate);
    compressorRelease = chain::releaseCoefficient (chain::compressorReleaseSeconds, sampleRate);
    limiterRelease = chain::releaseCoefficient (chain::limiterReleaseSeconds, sampleRate);

    pairs.resize ((size_t) (numPreparedChannels + 1) / 2);
    const auto historyFloats = (size_t) (lookahead + chunkFrames) * 2;

    for (auto& pair : pairs)
    {
        pair.delayed.assign (historyFloats, 0.0f);
        pair.targets.assign (historyFloats, 1.0f);
    }

    meters = std::make_unique<Meter[]> ((size_t) std::max (1, numPreparedChannels));
    spare.assign ((size_t) chunkFrames, 0.0f);
    reset();
}

void Engine::reset() noexcept
{
    for (auto& pair : pairs)
        pair.clear();

    for (int c = 0; c < numPreparedChannels; ++c)
        publishMeters (c, 1.0f, 1.0f, 1.0f, 1.0f);
}

void Engine::setDetectorFilters (const BiquadCoefficients& hp, const BiquadCoefficients& p2, const BiquadCoefficients& p7) noexcept
{
    highPass = hp;
    peak2k = p2;
    peak7k = p7;
}

void Engine::setAirFilter (const BiquadCoefficients& shelf) noexcept { airShelf = shelf; }
void Engine::setThreshold (float decibels) noexcept { threshold = decibels; }
void Engine::setOutputGain (float decibels) noexcept { outputGainDb = decibels; }

ChannelMeter Engine::getMeter (int channel) const noexcept
{
    if (channel < 0 || channel >= numPreparedChannels)
        return {};

    const auto& m = meters[(size_t) channel];
    return { m.compressorReductionDb.load (std::memory_order_relaxed), m.limiterReductionDb.load (std::memory_order_relaxed),
             m.compressorEnvelope.load (std::memory_order_relaxed), m.limiterEnvelope.load (std::memory_order_relaxed) };
}

void Engine::publishMeters (int channel, float compressorMinimum, float limiterMinimum, float compressorEnvelope, float limiterEnvelope) noexcept
{
    auto& m = meters[(size_t) channel];
    m.compressorReductionDb.store (-levels::gainToDecibels (compressorMinimum), std::memory_order_relaxed);
    m.limiterReductionDb.store (-levels::gainToDecibels (limiterMinimum), std::memory_order_relaxed);
    m.compressorEnvelope.store (compressorEnvelope, std::memory_order_relaxed);
    m.limiterEnvelope.store (limiterEnvelope, std::memory_order_relaxed);
}

//==============================================================================
void Engine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const ScopedFlushToZero flushToZero;

    // Channels the engine was never prepared for have no state to run on.
    for (int c = numPreparedChannels; c < numChannels; ++c)
        std::fill (channels[c], channels[c] + numSamples, 0.0f);

    const auto numProcessed = std::min (numChannels, numPreparedChannels);

    if (numProcessed <= 0)
        return;

    // Magnitudes up to quietMagnitude are certain to measure below the threshold: the margin of
    // 0.001 dB is far beyond the level maths' error, so skipping them changes no bit.
    constexpr float quietMarginDb = 0.001f;
    const BlockValues values { Float4::broadcast (threshold),
                               Float4::broadcast (levels::decibelsToGain (threshold - quietMarginDb)),
                               Float4::broadcast (levels::decibelsToGain (-threshold)),
                               Float4::broadcast (levels::decibelsToGain (outputGainDb)),
                               Float4::broadcast (compressorRelease),
                               Float4::broadcast (limiterRelease) };

    for (int c = 0; c < numProcessed; c += 2)
    {
        const auto lone = c + 1 >= numProcessed;
        processPair (pairs[(size_t) c / 2], channels[c], lone ? spare.data() : channels[c + 1], lone, numSamples, values);
    }
}

void Engine::processPair (Pair& pair, float* left, float* right, bool rightIsSpare, int numSamples, const BlockValues& values) noexcept
{
    auto& ch = *chunk;
    const auto L = lookahead;
    const auto historyFloats = (size_t) L * 2;
    auto* delayed = pair.delayed.data();
    auto* targets = pair.targets.data();

    BiquadLanes highPassLanes (highPass, pair.highPass0, pair.highPass1);
    BiquadLanes peak2kLanes (peak2k, pair.peak2k0, pair.peak2k1);
    BiquadLanes peak7kLanes (peak7k, pair.peak7k0, pair.peak7k1);
    BiquadLanes airLanes (airShelf, pair.air0, pair.air1);

    auto compressorEnvelope = pair.compressorEnvelope;
    auto limiterEnvelope = pair.limiterEnvelope;
    auto compressorMinimum = compressorEnvelope;
    auto limiterMinimum = limiterEnvelope;
    auto poison = Float4::zero();
    auto limiterActive = pair.held[0] < 1.0f || pair.held[1] < 1.0f;

    const auto zero = Float4::zero();
    const auto one = Float4::broadcast (1.0f);
    const auto offset = Float4::broadcast (chain::levelOffset);
    const auto ceiling = Float4::broadcast (chain::limiterCeilingGain);
    const auto negativeCeiling = Float4::broadcast (-chain::limiterCeilingGain);

    for (int start = 0; start < numSamples; start += chunkFrames)
    {
        const auto length = std::min (chunkFrames, numSamples - start);
        auto* l = left + start;
        auto* r = rightIsSpare ? right : right + start;

        // Detector: input to magnitudes. A non-finite input enters as silence.
        for (int i = 0; i < length; ++i)
        {
            const auto raw = Float4::lanes (l[i], r[i]);
            const auto finite = (raw - raw) == zero;
            const auto x = finite & raw;
            x.storePair (ch.input[i]);
            finite.storePair (ch.finite[i]);

            const auto detected = peak7kLanes.process (peak2kLanes.process (highPassLanes.process (x)));
            (absolute (detected) + offset).storePair (ch.magnitude[i]);
            poison = poison + (detected - detected);
        }

        // Compressor targets, two frames (four values) at a time: 1 for a group wholly below the
        // threshold, measured for the others, gathered first so the measuring has no branch.
        ch.magnitude[length][0] = ch.magnitude[length][1] = 0.0f;
        const auto numGroups = (length + 1) / 2;
        auto numLoud = 0;

        for (int g = 0; g < numGroups; ++g)
        {
            one.store (ch.target[2 * g]);
            ch.loudGroups[numLoud] = g;
            numLoud += bitsOf (Float4::load (ch.magnitude[2 * g]) > values.quietMagnitude) != 0 ? 1 : 0;
        }

        for (int k = 0; k < numLoud; ++k)
        {
            const auto g = ch.loudGroups[k];
            chain::compressorTargetGain (Float4::load (ch.magnitude[2 * g]), values.threshold).store (ch.target[2 * g]);
        }

        // Envelope, make-up, air, look-ahead and limiter.
        for (int i = 0; i < length; ++i)
        {
            compressorEnvelope = chain::followEnvelope (compressorEnvelope, Float4::loadPair (ch.target[i]), values.compressorRelease);
            const auto aired = airLanes.process ((Float4::loadPair (ch.input[i]) * compressorEnvelope) * values.makeUp);
            poison = poison + (aired - aired);
            // What a non-finite input produced leaves the look-ahead as exact silence.
            const auto entering = Float4::loadPair (ch.finite[i]) & aired;
            const auto h = (size_t) (L + i) * 2;
            entering.storePair (delayed + h);
            const auto leaving = Float4::loadPair (delayed + (size_t) i * 2);

            const auto magnitude = absolute (entering) + offset;
            auto hold = one;

            if ((bitsOf (magnitude > ceiling) & 3) != 0 || limiterActive)
            {
                // A peak near the ceiling, or one still inside the look-ahead: the gain applied to
                // a leaving sample is held at the lowest target of every sample the delay spans.
                const auto target = chain::limiterTargetGain (magnitude);
                target.storePair (targets + h);
                float lanesHeld[2];

                for (int lane = 0; lane < 2; ++lane)
                {
                    const auto t = laneOf (target, lane);
                    auto& held = pair.held[lane];
                    auto& age = pair.heldAge[lane];

                    if (t <= held)
                    {
                        held = t;
                        age = 0;
                    }
                    else if (++age > L)
                    {
                        // The held target has left the look-ahead: the lowest of those inside.
                        held = 1.0f;
                        age = 0;

                        for (int back = 0; back <= L; ++back)
                        {
                            const auto candidate = targets[h - (size_t) back * 2 + (size_t) lane];
                            if (candidate < held)
                            {
                                held = candidate;
                                age = back;
                            }
                        }
                    }

                    lanesHeld[lane] = held;
                }

                hold = Float4::lanes (lanesHeld[0], lanesHeld[1]);
                limiterActive = lanesHeld[0] < 1.0f || lanesHeld[1] < 1.0f;
            }
            else
            {
                one.storePair (targets + h);
            }

            limiterEnvelope = chain::followEnvelope (limiterEnvelope, hold, values.limiterRelease);
            compressorMinimum = min (compressorMinimum, compressorEnvelope);
            limiterMinimum = min (limiterMinimum, limiterEnvelope);

            // The hold keeps every leaving sample at or below the ceiling; the bound takes out
            // the last rounding of the target's division.
            const auto limited = min (max (leaving * limiterEnvelope, negativeCeiling), ceiling);
            const auto out = limited * values.outputGain;
            l[i] = out.lane0();
            r[i] = out.lane1();
        }

        // Keep the last `lookahead` frames as the history of the next chunk.
        if (L > 0)
        {
            std::memmove (delayed, delayed + (size_t) length * 2, historyFloats * sizeof (float));
            std::memmove (targets, targets + (size_t) length * 2, historyFloats * sizeof (float));
        }
    }

    pair.highPass0 = highPassLanes.s0;
    pair.highPass1 = highPassLanes.s1;
    pair.peak2k0 = peak2kLanes.s0;
    pair.peak2k1 = peak2kLanes.s1;
    pair.peak7k0 = peak7kLanes.s0;
    pair.peak7k1 = peak7kLanes.s1;
    pair.air0 = airLanes.s0;
    pair.air1 = airLanes.s1;
    pair.compressorEnvelope = compressorEnvelope;
    pair.limiterEnvelope = limiterEnvelope;

    // Absurdly loud but finite input can still overflow a filter: start that channel afresh
    // rather than let a NaN sit in its memory, and let nothing non-finite out.
    const auto numLanes = rightIsSpare ? 1 : 2;
    float* const outputs[] = { left, right };

    for (int lane = 0; lane < numLanes; ++lane)
    {
        if (isFinite (laneOf (poison, lane) + laneOf (compressorEnvelope, lane) + laneOf (limiterEnvelope, lane)))
            continue;

        pair.clearLane (lane);

        for (int i = 0; i < numSamples; ++i)
            if (! isFinite (outputs[lane][i]))
                outputs[lane][i] = 0.0f;
    }

    const auto firstChannel = static_cast<int> (&pair - pairs.data()) * 2;

    for (int lane = 0; lane < numLanes; ++lane)
        publishMeters (firstChannel + lane, laneOf (compressorMinimum, lane), laneOf (limiterMinimum, lane),
                       laneOf (pair.compressorEnvelope, lane), laneOf (pair.limiterEnvelope, lane));
}
} // namespace tessel::dsp
