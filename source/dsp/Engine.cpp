#include "Engine.h"

#include "ChainMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// The wider kernels are built where they are tested: x86-64 Linux with GCC or Clang. Elsewhere
// the baseline runs alone, with the same bits.
#if TESSEL_DSP_SSE2 && defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
    #define TESSEL_ENGINE_KERNELS 1
    #define TESSEL_ENGINE_INLINE [[gnu::always_inline]] inline
#else
    #define TESSEL_ENGINE_KERNELS 0
    #define TESSEL_ENGINE_INLINE inline
#endif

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

    // One filter in lanes 0 and 1, another in lanes 2 and 3.
    BiquadLanes (const BiquadCoefficients& low, const BiquadCoefficients& high, Float4 state0, Float4 state1) noexcept
        : b0 (Float4::lanes (low.b0, low.b0, high.b0, high.b0)), b1 (Float4::lanes (low.b1, low.b1, high.b1, high.b1)),
          b2 (Float4::lanes (low.b2, low.b2, high.b2, high.b2)), a1 (Float4::lanes (low.a1, low.a1, high.a1, high.a1)),
          a2 (Float4::lanes (low.a2, low.a2, high.a2, high.a2)), s0 (state0), s1 (state1)
    {
    }

    Float4 process (Float4 x) noexcept
    {
        const auto out = b0 * x + s0;
        s0 = (b1 * x - a1 * out) + s1;
        s1 = b2 * x - a2 * out;
        return out;
    }

    // A step in which the lanes set in `keep` do not advance.
    Float4 processKeeping (Float4 x, Float4 keep) noexcept
    {
        const auto old0 = s0, old1 = s1;
        const auto out = process (x);
        s0 = select (keep, old0, s0);
        s1 = select (keep, old1, s1);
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
// and the limiter targets are kept as interleaved frames in buffers with room for many chunks:
// from `historyStart` on, `lookahead` frames of history are followed by the chunk's, so a sample
// is written at [lookahead + i] and read back at [i]. The start moves on with every chunk, and
// only when the room runs out are the last `lookahead` frames copied back to the front.
struct Engine::Pair
{
    void clear() noexcept
    {
        clearLane (0);
        clearLane (1);
        historyStart = 0;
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

    // Moves the look-ahead on by a chunk of `length` frames.
    void advanceHistory (int length, int lookahead) noexcept
    {
        historyStart += (size_t) length * 2;

        if (historyStart + (size_t) (lookahead + chunkFrames) * 2 <= delayed.size())
            return;

        for (auto* history : { delayed.data(), targets.data() })
        {
            const auto* from = history + historyStart;
            const auto numFloats = lookahead * 2;
            auto i = 0;

            // Copied forwards in place: a library call costs more than the copy at these sizes.
            for (; i + 4 <= numFloats; i += 4)
                Float4::load (from + i).store (history + i);

            for (; i < numFloats; ++i)
                history[i] = from[i];
        }

        historyStart = 0;
    }

    Float4 highPass0 = Float4::zero(), highPass1 = Float4::zero();
    Float4 peak2k0 = Float4::zero(), peak2k1 = Float4::zero();
    Float4 peak7k0 = Float4::zero(), peak7k1 = Float4::zero();
    Float4 air0 = Float4::zero(), air1 = Float4::zero();
    Float4 compressorEnvelope = Float4::lanes (1.0f, 1.0f);
    Float4 limiterEnvelope = Float4::lanes (1.0f, 1.0f);

    std::vector<float> delayed, targets;
    size_t historyStart = 0;

    // The lowest limiter target still inside the look-ahead, and how many frames ago it entered.
    float held[2] = { 1.0f, 1.0f };
    int heldAge[2] = { 0, 0 };
};

namespace
{
// One chunk of a pair between the detector and the output work, interleaved frame by frame.
// The samples are gathered into frames before the chunk's work and spread back after it, four
// frames at a time, so the loops with the recursions only touch this stage.
struct Stage
{
    alignas (16) float input[Engine::chunkFrames + 1][2];
    alignas (16) float finite[Engine::chunkFrames + 1][2];
    alignas (16) float magnitude[Engine::chunkFrames + 1][2];
    alignas (16) float target[Engine::chunkFrames + 1][2];
    alignas (16) float output[Engine::chunkFrames + 1][2];
    // No sample of the chunk was NaN or infinite: the look-ahead need not mask anything.
    bool allFinite = true;
};

// Input to frames: a non-finite sample enters as silence, and its lane is marked in `finite`.
void gather (Stage& stage, const float* l, const float* r, int length) noexcept
{
    const auto zero = Float4::zero();
    auto allFinite = zero == zero;
    auto i = 0;

    for (; i + 4 <= length; i += 4)
    {
        const auto a = Float4::load (l + i), b = Float4::load (r + i);
        const auto finiteA = (a - a) == zero, finiteB = (b - b) == zero;
        const auto x = finiteA & a, y = finiteB & b;
        interleaveLow (x, y).store (stage.input[i]);
        interleaveHigh (x, y).store (stage.input[i + 2]);
        interleaveLow (finiteA, finiteB).store (stage.finite[i]);
        interleaveHigh (finiteA, finiteB).store (stage.finite[i + 2]);
        allFinite = allFinite & finiteA & finiteB;
    }

    for (; i < length; ++i)
    {
        const auto raw = Float4::lanes (l[i], r[i]);
        const auto finite = (raw - raw) == zero;
        (finite & raw).storePair (stage.input[i]);
        finite.storePair (stage.finite[i]);
        allFinite = allFinite & finite;
    }

    stage.allFinite = bitsOf (allFinite) == 0xf;
}

// Frames back to the two channels.
void spread (const Stage& stage, float* l, float* r, int length) noexcept
{
    auto i = 0;

    for (; i + 4 <= length; i += 4)
    {
        const auto a = Float4::load (stage.output[i]), b = Float4::load (stage.output[i + 2]);
        evenLanes (a, b).store (l + i);
        oddLanes (a, b).store (r + i);
    }

    for (; i < length; ++i)
    {
        l[i] = stage.output[i][0];
        r[i] = stage.output[i][1];
    }
}

// For each mask of four lanes, the lanes set, in order; and how many there are. A group's values
// in the knee join the list with one store.
constexpr int32_t setLanes[16][4] = { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 0, 0 }, { 0, 1, 0, 0 },
                                      { 2, 0, 0, 0 }, { 0, 2, 0, 0 }, { 1, 2, 0, 0 }, { 0, 1, 2, 0 },
                                      { 3, 0, 0, 0 }, { 0, 3, 0, 0 }, { 1, 3, 0, 0 }, { 0, 1, 3, 0 },
                                      { 2, 3, 0, 0 }, { 0, 2, 3, 0 }, { 1, 2, 3, 0 }, { 0, 1, 2, 3 } };
constexpr int numSetLanes[16] = { 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4 };

// Compressor targets of a chunk. Most values are placed on the curve by comparisons alone: below
// the threshold (1) or above the knee (a division), four at a time. Values in the knee need the
// level maths: they are listed first and measured four at a time, so neither pass branches.
// Returns the lowest target of each channel (lanes 0 and 1).
Float4 computeCompressorTargets (Stage& stage, int* inKnee, int length, const chain::CompressorCurve& curve) noexcept
{
    const auto one = Float4::broadcast (1.0f);
    stage.magnitude[length][0] = stage.magnitude[length][1] = 0.0f;
    const auto numGroups = (length + 1) / 2;
    auto numInKnee = 0;

    for (int g = 0; g < numGroups; ++g)
    {
        const auto m = Float4::load (stage.magnitude[2 * g]);
        const auto above = m > curve.kneeTopMagnitude;
        select (above, chain::compressorTargetAboveKnee (m, curve), one).store (stage.target[2 * g]);
        const auto knee = bitsOf (andNot (above, m > curve.quietMagnitude));

        // Four entries are written; the next group's overwrite those of lanes not in the knee.
        (broadcastInt (4 * g) + Int4::load (setLanes[knee])).store (inKnee + numInKnee);
        numInKnee += numSetLanes[knee];
    }

    const auto lowest = [&]
    {
        auto m = one;
        for (int g = 0; g < numGroups; ++g)
            m = min (m, Float4::load (stage.target[2 * g]));
        return min (m, m.upperHalf());
    };

    if (numInKnee == 0)
        return lowest();

    const auto* magnitudes = &stage.magnitude[0][0];
    auto* targets = &stage.target[0][0];

    // The last four are padded with the last value, measured twice.
    for (int k = numInKnee; k % 4 != 0; ++k)
        inKnee[k] = inKnee[numInKnee - 1];

    for (int k = 0; k < numInKnee; k += 4)
    {
        const auto* index = inKnee + k;
        const auto m = Float4::lanes (magnitudes[index[0]], magnitudes[index[1]], magnitudes[index[2]], magnitudes[index[3]]);
        alignas (16) float t[4];
        chain::compressorTargetInKnee (m, curve).store (t);

        for (int lane = 0; lane < 4; ++lane)
            targets[index[lane]] = t[lane];
    }

    return lowest();
}
} // namespace

struct Engine::Chunk
{
    Stage stages[2];
    int inKnee[2 * chunkFrames + 4];
};

Engine::Engine() : chunk (std::make_unique<Chunk>()) {}
Engine::~Engine() = default;

void Engine::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    numPreparedChannels = std::max (0, numChannels);
    lookahead = chain::lookaheadSamples (sampleRate);
    settings.compressorRelease = chain::releaseCoefficient (chain::compressorReleaseSeconds, sampleRate);
    settings.limiterRelease = chain::releaseCoefficient (chain::limiterReleaseSeconds, sampleRate);

    pairs.resize ((size_t) (numPreparedChannels + 1) / 2);
    // Room for 16 chunks: the history is copied back once in 16 chunks rather than after each.
    const auto historyFloats = (size_t) (lookahead + 16 * chunkFrames) * 2;

    for (auto& pair : pairs)
    {
        pair.delayed.assign (historyFloats, 0.0f);
        pair.targets.assign (historyFloats, 1.0f);
    }

    // Readers see the fewer channels of the two while the meters change.
    numMeteredChannels.store (std::min (numMeteredChannels.load(), numPreparedChannels));

    if (meterBlocks.empty() || meterBlocks.back()->capacity < numPreparedChannels)
    {
        meterBlocks.push_back (std::make_unique<MeterBlock> (std::max (2, numPreparedChannels)));
        meters.store (meterBlocks.back().get(), std::memory_order_release);
    }

    spare.assign ((size_t) chunkFrames, 0.0f);
    reset();
    numMeteredChannels.store (numPreparedChannels);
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
void Engine::setThreshold (float decibels) noexcept
{
    if (decibels == threshold)
        return;

    threshold = decibels;
    settings.curve = chain::CompressorCurve::Points::forThreshold (threshold);
    settings.makeUp = levels::decibelsToGain (-threshold);
}

void Engine::setOutputGain (float decibels) noexcept
{
    if (decibels == outputGainDb)
        return;

    outputGainDb = decibels;
    settings.outputGain = levels::decibelsToGain (outputGainDb);
}

ChannelMeter Engine::getMeter (int channel) const noexcept
{
    const auto* block = meters.load (std::memory_order_acquire);

    // The block may be older than the count: neither alone bounds the index.
    if (block == nullptr || channel < 0 || channel >= std::min (block->capacity, numMeteredChannels.load (std::memory_order_relaxed)))
        return {};

    const auto& m = block->meters[(size_t) channel];
    return { -levels::gainToDecibels (m.compressorMinimum.load (std::memory_order_relaxed)),
             -levels::gainToDecibels (m.limiterMinimum.load (std::memory_order_relaxed)),
             m.compressorEnvelope.load (std::memory_order_relaxed), m.limiterEnvelope.load (std::memory_order_relaxed) };
}

void Engine::getDeepestReductions (float& compressorDb, float& limiterDb) const noexcept
{
    const auto* block = meters.load (std::memory_order_acquire);
    const auto numChannels = block != nullptr ? std::min (block->capacity, numMeteredChannels.load (std::memory_order_relaxed)) : 0;
    auto compressor = 1.0f, limiter = 1.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        compressor = std::min (compressor, block->meters[(size_t) c].compressorMinimum.load (std::memory_order_relaxed));
        limiter = std::min (limiter, block->meters[(size_t) c].limiterMinimum.load (std::memory_order_relaxed));
    }

    float db[4];
    levels::gainToDecibels (Float4::lanes (compressor, limiter, 1.0f, 1.0f)).store (db);
    compressorDb = -db[0];
    limiterDb = -db[1];
}

void Engine::publishMeters (int channel, float compressorMinimum, float limiterMinimum, float compressorEnvelope, float limiterEnvelope) noexcept
{
    // Only the thread that prepares and processes writes: it owns the newest block.
    auto& m = meterBlocks.back()->meters[(size_t) channel];
    m.compressorMinimum.store (compressorMinimum, std::memory_order_relaxed);
    m.limiterMinimum.store (limiterMinimum, std::memory_order_relaxed);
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

    const BlockValues values (settings);

    for (int c = 0; c < numProcessed; c += 2)
    {
        const auto lone = c + 1 >= numProcessed;
        auto& pair = pairs[(size_t) c / 2];
        auto* right = lone ? spare.data() : channels[c + 1];

        switch (kernel)
        {
            case Kernel::avx512: processPairAvx512 (pair, channels[c], right, lone, numSamples, values); break;
            case Kernel::avx:    processPairAvx (pair, channels[c], right, lone, numSamples, values); break;
            case Kernel::baseline:
            default:             processPairBaseline (pair, channels[c], right, lone, numSamples, values); break;
        }
    }
}

TESSEL_ENGINE_INLINE void Engine::processPair (Pair& pair, float* left, float* right, bool rightIsSpare, int numSamples, const BlockValues& values) noexcept
{
    auto& ch = *chunk;
    const auto L = lookahead;
    auto* delayed = pair.delayed.data() + pair.historyStart;
    auto* targets = pair.targets.data() + pair.historyStart;

    BiquadLanes highPassLanes (highPass, pair.highPass0, pair.highPass1);
    BiquadLanes peak2kLanes (peak2k, pair.peak2k0, pair.peak2k1);
    BiquadLanes peak7kLanes (peak7k, pair.peak7k0, pair.peak7k1);
    BiquadLanes airLanes (airShelf, pair.air0, pair.air1);

    auto compressorEnvelope = pair.compressorEnvelope;
    auto limiterEnvelope = pair.limiterEnvelope;
    // An envelope only falls by taking a target, and rises otherwise: its lowest value in the
    // block is the lowest of where it started and of the targets it followed.
    auto compressorLowest = compressorEnvelope;
    auto limiterLowest = limiterEnvelope;
    auto limiterActive = pair.held[0] < 1.0f || pair.held[1] < 1.0f;
    auto limiterSettled = false;

    const auto zero = Float4::zero();
    const auto one = Float4::broadcast (1.0f);
    const auto offset = Float4::broadcast (chain::levelOffset);
    const auto ceiling = Float4::broadcast (chain::limiterCeilingGain);
    const auto negativeCeiling = Float4::broadcast (-chain::limiterCeilingGain);

    // Short blocks are still cut in two, so that half of the detector work can run beside the
    // output work; more, shorter chunks cost more in overhead than they save.
    const auto framesPerChunk = std::clamp ((numSamples + 1) / 2, 8, chunkFrames);
    const auto chunkStart = [&] (int k) { return std::min (numSamples, k * framesPerChunk); };
    const auto numChunks = (numSamples + framesPerChunk - 1) / framesPerChunk;

    // Detector, one frame: input to magnitude.
    const auto detect = [&] (Stage& stage, int i) noexcept
    {
        const auto x = Float4::loadPair (stage.input[i]);
        const auto detected = peak7kLanes.process (peak2kLanes.process (highPassLanes.process (x)));
        (absolute (detected) + offset).storePair (stage.magnitude[i]);
    };

    // Envelope and make-up, one frame: what enters the air shelf.
    const auto compress = [&] (const Stage& stage, int i) noexcept
    {
        compressorEnvelope = chain::followEnvelope (compressorEnvelope, Float4::loadPair (stage.target[i]), values.compressorRelease);
        return (Float4::loadPair (stage.input[i]) * compressorEnvelope) * values.makeUp;
    };

    // Look-ahead, limiter and output gain, one frame, from what left the air shelf.
    const auto limit = [&] (Stage& stage, int i, Float4 aired, auto allFinite) noexcept
    {
        // What a non-finite input produced leaves the look-ahead as exact silence.
        auto entering = aired;
        if constexpr (! decltype (allFinite)::value)
            entering = Float4::loadPair (stage.finite[i]) & aired;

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
            limiterLowest = min (limiterLowest, hold);
            limiterActive = lanesHeld[0] < 1.0f || lanesHeld[1] < 1.0f;
            limiterSettled = false;
        }
        else
        {
            one.storePair (targets + h);
        }

        // Released as far as it goes, an idle limiter's envelope stops changing: skip the work.
        if (! limiterSettled)
        {
            const auto previous = limiterEnvelope;
            limiterEnvelope = chain::followEnvelope (limiterEnvelope, hold, values.limiterRelease);
            limiterSettled = ! limiterActive && bitsOf (limiterEnvelope == previous) == 0xf;
        }

        // The hold keeps every leaving sample at or below the ceiling; the bound takes out the
        // last rounding of the target's division.
        const auto limited = min (max (leaving * limiterEnvelope, negativeCeiling), ceiling);
        (limited * values.outputGain).storePair (stage.output[i]);
    };

    const auto leftAt = [&] (int k) { return left + chunkStart (k); };
    const auto rightAt = [&] (int k) { return rightIsSpare ? right : right + chunkStart (k); };

    gather (ch.stages[0], left, right, chunkStart (1));

    for (int i = 0, length = chunkStart (1); i < length; ++i)
        detect (ch.stages[0], i);

    BiquadLanes front (highPass, airShelf, zero, zero);
    BiquadLanes back (peak2k, peak7k, zero, zero);
    const auto allLanes = one == one;
    const auto lowLanes = Float4::halves (allLanes, zero);
    const auto highLanes = Float4::halves (zero, allLanes);

    for (int k = 0; k < numChunks; ++k)
    {
        auto& stage = ch.stages[k & 1];
        auto& next = ch.stages[(k + 1) & 1];
        const auto length = chunkStart (k + 1) - chunkStart (k);
        const auto nextLength = chunkStart (k + 2) - chunkStart (k + 1);
        const auto together = std::min (length, nextLength);

        compressorLowest = min (compressorLowest, computeCompressorTargets (stage, ch.inKnee, length, values.curve));
        gather (next, leftAt (k + 1), rightAt (k + 1), nextLength);

        // The chunk's work, with the look-ahead's masking compiled in only for chunks that need it.
        const auto work = [&] (auto allFinite) noexcept
        {
            if (together > 0)
            {
                // The next chunk's detector runs beside this chunk's output, all four lanes full:
                // the high-pass with the air shelf, the 2 kHz peak with the 7 kHz peak one frame
                // behind it. Their recursions do not wait for each other.
                front.s0 = Float4::halves (highPassLanes.s0, airLanes.s0);
                front.s1 = Float4::halves (highPassLanes.s1, airLanes.s1);
                back.s0 = Float4::halves (peak2kLanes.s0, peak7kLanes.s0);
                back.s1 = Float4::halves (peak2kLanes.s1, peak7kLanes.s1);

                const auto enter = [&] (int i) noexcept
                { return front.process (Float4::halves (Float4::loadPair (next.input[i]), compress (stage, i))); };

                // The 7 kHz peak has no frame before the first.
                auto frontOut = enter (0);
                auto peak2kOut = back.processKeeping (frontOut, highLanes);
                limit (stage, 0, frontOut.upperHalf(), allFinite);

                for (int i = 1; i < together; ++i)
                {
                    frontOut = enter (i);
                    const auto backOut = back.process (Float4::halves (frontOut, peak2kOut));
                    peak2kOut = backOut;
                    (absolute (backOut.upperHalf()) + offset).storePair (next.magnitude[i - 1]);
                    limit (stage, i, frontOut.upperHalf(), allFinite);
                }

                // The 7 kHz peak catches up with the last frame.
                const auto lastOut = back.processKeeping (Float4::halves (zero, peak2kOut), lowLanes);
                (absolute (lastOut.upperHalf()) + offset).storePair (next.magnitude[together - 1]);

                highPassLanes.s0 = front.s0;
                highPassLanes.s1 = front.s1;
                airLanes.s0 = front.s0.upperHalf();
                airLanes.s1 = front.s1.upperHalf();
                peak2kLanes.s0 = back.s0;
                peak2kLanes.s1 = back.s1;
                peak7kLanes.s0 = back.s0.upperHalf();
                peak7kLanes.s1 = back.s1.upperHalf();
            }

            // Only a block's first and last chunks can differ in length from their neighbours.
            for (int i = together; i < nextLength; ++i)
                detect (next, i);

            for (int i = together; i < length; ++i)
                limit (stage, i, airLanes.process (compress (stage, i)), allFinite);
        };

        if (stage.allFinite)
            work (std::true_type {});
        else
            work (std::false_type {});

        spread (stage, leftAt (k), rightAt (k), length);

        pair.advanceHistory (length, L);
        delayed = pair.delayed.data() + pair.historyStart;
        targets = pair.targets.data() + pair.historyStart;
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
        // An overflow anywhere in a filter leaves its memory non-finite for good, so the
        // memories at the block's end tell whether any sample overflowed.
        auto sum = laneOf (compressorEnvelope, lane) + laneOf (limiterEnvelope, lane);
        for (auto state : { pair.highPass0, pair.highPass1, pair.peak2k0, pair.peak2k1, pair.peak7k0, pair.peak7k1, pair.air0, pair.air1 })
            sum += laneOf (state, lane) - laneOf (state, lane);

        if (isFinite (sum))
            continue;

        pair.clearLane (lane);

        for (int i = 0; i < numSamples; ++i)
            if (! isFinite (outputs[lane][i]))
                outputs[lane][i] = 0.0f;
    }

    const auto firstChannel = static_cast<int> (&pair - pairs.data()) * 2;

    for (int lane = 0; lane < numLanes; ++lane)
        publishMeters (firstChannel + lane, laneOf (compressorLowest, lane), laneOf (limiterLowest, lane),
                       laneOf (pair.compressorEnvelope, lane), laneOf (pair.limiterEnvelope, lane));
}

//==============================================================================
bool Engine::canRun (Kernel k) noexcept
{
    if (k == Kernel::baseline)
        return true;

#if TESSEL_ENGINE_KERNELS
    // __builtin_cpu_supports also checks that the system saves the wider registers.
    __builtin_cpu_init();

    if (k == Kernel::avx)
        return __builtin_cpu_supports ("avx");

    if (k == Kernel::avx512)
        return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
#endif

    return false;
}

Engine::Kernel Engine::widestKernel() noexcept
{
    for (const auto k : { Kernel::avx512, Kernel::avx })
        if (canRun (k))
            return k;

    return Kernel::baseline;
}

void Engine::useKernel (Kernel k) noexcept
{
    if (canRun (k))
        kernel = k;
}

void Engine::processPairBaseline (Pair& p, float* left, float* right, bool rightIsSpare, int n, const BlockValues& v) noexcept
{
    processPair (p, left, right, rightIsSpare, n, v);
}

#if TESSEL_ENGINE_KERNELS
// Flattened, so that every helper the chain calls is compiled for the kernel's instruction set
// too. Fused multiply-adds stay off (-ffp-contract=off), or these would give other bits.
[[gnu::target ("avx"), gnu::flatten]] void Engine::processPairAvx (Pair& p, float* left, float* right, bool rightIsSpare, int n,
                                                                   const BlockValues& v) noexcept
{
    processPair (p, left, right, rightIsSpare, n, v);
}

[[gnu::target ("avx512f,avx512vl"), gnu::flatten]] void Engine::processPairAvx512 (Pair& p, float* left, float* right, bool rightIsSpare,
                                                                                   int n, const BlockValues& v) noexcept
{
    processPair (p, left, right, rightIsSpare, n, v);
}
#else
void Engine::processPairAvx (Pair& p, float* left, float* right, bool rightIsSpare, int n, const BlockValues& v) noexcept
{
    processPairBaseline (p, left, right, rightIsSpare, n, v);
}

void Engine::processPairAvx512 (Pair& p, float* left, float* right, bool rightIsSpare, int n, const BlockValues& v) noexcept
{
    processPairBaseline (p, left, right, rightIsSpare, n, v);
}
#endif
} // namespace tessel::dsp
